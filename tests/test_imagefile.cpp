// SPDX-License-Identifier: GPL-2.0-or-later
// The image buffer and the image file: load, save with its question and backup.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "bufio/fileoper.h"
#include "bufio/imgbuf.h"
#include "driver/runrec.h"
#include "platform/io.h"
#include "support/run.h"

using testing_support::from_cp866;
using testing_support::Sandbox;
using testing_support::TestHost;

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// fileoper on its own, in the sandbox folder, with keyboard input `keys`.
class ImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(sb.path());
    reset_run_state();
    plat = &host;
    alloc_banks();
  }
  void TearDown() override {
    release_banks();
    std::filesystem::current_path(cwd_);
  }
  // Runs fileoper(wr); returns the exit code, or -1 when it returned.
  int call(bool wr, const std::string& name, int32_t counter = 0) {
    b.fnm = name;
    b.counter = counter;
    host.out_raw.clear();
    try {
      fileoper(wr);
    } catch (const ProgramEnd& e) {
      return e.code;
    }
    return -1;
  }
  std::string out() const { return from_cp866(host.out_raw); }

  Sandbox sb;
  TestHost host;
  std::filesystem::path cwd_;
};

TEST_F(ImageFile, LoadReportsSizeAndFillsBanksInOrder) {
  struct Case {
    size_t size;
    long loaded;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {32768, 32768}, {32769, 32769}, {100000, 100000},
                        {131072, 131072}, {131073, 131072}, {200000, 131072}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    release_banks();
    alloc_banks();
    const std::string data = pattern(c.size);
    sb.write("fw.bin", data);
    EXPECT_EQ(call(false, "fw.bin"), -1);
    EXPECT_EQ(out(), "Чтение файла fw.bin len=" + std::to_string(c.size) + "\r\nЗагружено " +
                         std::to_string(c.loaded) + " байт\r\n");
    for (int32_t a : {0, 32767, 32768, 32769, 65535, 65536, 98303, 98304, 131071}) {
      const uint8_t expect = static_cast<size_t>(a) < c.size ? static_cast<uint8_t>(data[static_cast<size_t>(a)]) : 0xFF;
      ASSERT_EQ(getbbuf(a), expect) << a;
    }
  }
}

TEST_F(ImageFile, MissingFileLoadsNothingAndTheRunGoesOn) {
  EXPECT_EQ(call(false, "none.bin"), -1);
  EXPECT_EQ(out(), "Чтение файла none.bin\r\nФайл none.bin не существует. Загружено 0 байт\r\n");
  EXPECT_EQ(getbbuf(0), 0xFF);
}

TEST_F(ImageFile, NameThatIsNoReadableRegularFileEndsWithCodeOne) {
  ASSERT_EQ(::mkdir(sb.path("dir.bin").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo(sb.path("fifo.bin").c_str(), 0666), 0);
  sb.write("plain", "x");
  struct Case {
    const char* name;
    int err;
  };
  for (const Case& c : {Case{"dir.bin", EISDIR}, Case{"fifo.bin", EINVAL}, Case{"plain/fw.bin", ENOTDIR}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(false, c.name), 1);  // never a hang on the FIFO, never the code of success
    EXPECT_EQ(out(), std::string("Чтение файла ") + c.name + "\r\nНет доступа к файлу " + c.name +
                         std::to_string(c.err) + "\r\n");
  }
}

TEST_F(ImageFile, ReadOnlyImageLoadsAndIsAskedAboutLikeAnyOther) {
  sb.write("ro.bin", "abc");
  ASSERT_EQ(::chmod(sb.path("ro.bin").c_str(), 0444), 0);
  EXPECT_EQ(call(false, "ro.bin"), -1);
  EXPECT_EQ(getbbuf(2), 'c');
  host.input = "n";
  EXPECT_EQ(call(true, "ro.bin", 2), -1);
  EXPECT_EQ(out(), "Запись файла ro.bin\r\nФайл ro.bin существует. Переписать? (Y/N)   N\r\n");
}

TEST_F(ImageFile, LongNameIsUsedWhole) {
  const std::string dir(200, 'd');
  ASSERT_EQ(::mkdir(sb.path(dir).c_str(), 0777), 0);
  const std::string name = dir + "/" + std::string(120, 'f') + ".bin";
  ASSERT_GT(name.size(), 255u);
  sb.write(name, "xyz");
  EXPECT_EQ(call(false, name), -1);
  EXPECT_EQ(out(), "Чтение файла " + name + " len=3\r\nЗагружено 3 байт\r\n");
  putbbuf(0, 'Q');
  host.input = "y";
  EXPECT_EQ(call(true, name, 1), -1);
  EXPECT_EQ(sb.read(name), "Q");
  EXPECT_EQ(sb.read(dir + "/" + std::string(120, 'f') + ".$$$"), "xyz");
}

TEST_F(ImageFile, SaveWritesExactlyTheCountedBytes) {
  const std::string data = pattern(100000);
  sb.write("img.bin", data);
  ASSERT_EQ(call(false, "img.bin"), -1);
  for (int32_t counter : {0, 1, 1024, 32768, 32769, 65536, 131072}) {
    SCOPED_TRACE(counter);
    const std::string name = "out" + std::to_string(counter);
    EXPECT_EQ(call(true, name, counter), -1);
    EXPECT_EQ(out(), "Запись файла " + name + "\r\nЗаписано " + std::to_string(counter) + " байт\r\n");
    std::string expect = data.substr(0, std::min<size_t>(counter, data.size()));
    expect.resize(static_cast<size_t>(counter), '\xFF');
    EXPECT_EQ(sb.read(name), expect);
  }
}

TEST_F(ImageFile, OverwriteAsksBeepsAndKeepsTheOldFileAsBackup) {
  sb.write("test.bin", "old contents");
  sb.write("test.$$$", "older backup");
  putbbuf(0, 'N');
  putbbuf(1, 'W');
  host.input = "x1\n\x1by";  // ignored keys, then y
  EXPECT_EQ(call(true, "test.bin", 2), -1);
  EXPECT_EQ(out(),
            "Запись файла test.bin\r\n"
            "Файл test.bin существует. Переписать? (Y/N)   Y\r\n"
            "Существующий файл test.bin был переименован в test.$$$\r\n"
            "Записано 2 байт\r\n");
  EXPECT_EQ(host.tones, std::vector<unsigned>{1000});
  EXPECT_EQ(sb.read("test.bin"), "NW");
  EXPECT_EQ(sb.read("test.$$$"), "old contents");
  EXPECT_TRUE(host.input.empty());
}

// When the old file cannot become the backup (a folder has the backup name), the save
// goes on in place as before, but says on standard error that the old contents go.
TEST_F(ImageFile, NoBackupPossibleIsSaidBeforeTheFileIsOverwritten) {
  sb.write("test.bin", "old contents");
  ASSERT_EQ(::mkdir(sb.path("test.$$$").c_str(), 0777), 0);
  putbbuf(0, 'N');
  host.input = "y";
  EXPECT_EQ(call(true, "test.bin", 1), -1);
  EXPECT_EQ(out(), "Запись файла test.bin\r\nФайл test.bin существует. Переписать? (Y/N)   Y\r\nЗаписано 1 байт\r\n");
  EXPECT_EQ(host.err,
            "pelk: резервную копию test.bin сохранить не удалось (переименование в test.$$$: Это каталог); файл "
            "перезаписывается на месте\n");
  EXPECT_EQ(sb.read("test.bin"), "N");
}

// An empty image name: the load goes on as for a missing file and says why on
// standard error; a save names the cause in its fatal report.
TEST_F(ImageFile, EmptyNameIsSaidToBeEmpty) {
  EXPECT_EQ(call(false, ""), -1);
  EXPECT_EQ(out(), "Чтение файла \r\nФайл  не существует. Загружено 0 байт\r\n");
  EXPECT_EQ(host.err, "pelk: имя файла образа (второй аргумент) не задано\n");
  host.err.clear();
  EXPECT_EQ(call(true, "", 4), ENOENT);
  EXPECT_EQ(host.err, "pelk: имя файла не задано: Нет такого файла или каталога\n");
}

TEST_F(ImageFile, AnswerNOrEndOfInputKeepsTheFile) {
  for (const char* keys : {"N", "zn"}) {
    SCOPED_TRACE(keys);
    sb.write("keep.bin", "keep");
    host.input = keys;
    EXPECT_EQ(call(true, "keep.bin", 3), -1);
    EXPECT_EQ(out(), "Запись файла keep.bin\r\nФайл keep.bin существует. Переписать? (Y/N)   N\r\n");
    EXPECT_EQ(sb.read("keep.bin"), "keep");
    EXPECT_FALSE(sb.exists("keep.$$$"));
  }
}

// End of input answers nothing: the file is kept, the memory just read is not saved,
// and the run ends with exit code 1 and a line on standard error.
TEST_F(ImageFile, EndOfInputKeepsTheFileAndEndsTheRun) {
  sb.write("keep.bin", "keep");
  host.input = "";
  EXPECT_EQ(call(true, "keep.bin", 3), 1);
  EXPECT_EQ(out(), "Запись файла keep.bin\r\nФайл keep.bin существует. Переписать? (Y/N) ");
  EXPECT_EQ(host.err, "pelk: стандартный ввод закрыт: keep.bin остаётся как был, а только что прочитанная память не "
            "сохранена\n");
  EXPECT_EQ(sb.read("keep.bin"), "keep");
  EXPECT_FALSE(sb.exists("keep.$$$"));
}

TEST(BackupName, WithinTheLastPathComponent) {
  struct Case {
    const char* name;
    const char* backup;
  };
  const Case cases[] = {
      {"test.bin", "test.$$$"},
      {"test", "test.$$$"},
      {"fw.old.bin", "fw.$$$"},
      {"dir.old\\fw.bin", "dir.$$$"},  // a backslash is no separator here
      {"./test.bin", "./test.$$$"},
      {"../img/fw.old.bin", "../img/fw.$$$"},
      {"dir.x/fw", "dir.x/fw.$$$"},
      {"/abs/path.d/image", "/abs/path.d/image.$$$"},
  };
  for (const Case& c : cases) EXPECT_EQ(backup_name(c.name), c.backup) << c.name;
}

TEST_F(ImageFile, BackupStaysBesideTheImageInItsFolder) {
  ASSERT_EQ(::mkdir(sb.path("img").c_str(), 0777), 0);
  sb.write("img/fw.old.bin", "before");
  host.input = "Y";
  EXPECT_EQ(call(true, "./img/fw.old.bin", 4), -1);
  EXPECT_TRUE(sb.exists("img/fw.$$$"));
  EXPECT_FALSE(sb.exists(".$$$"));
  EXPECT_EQ(sb.read("img/fw.$$$"), "before");
}

TEST_F(ImageFile, ShortWriteOnAFullDiskIsFatal) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 40000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  sb.write("full.bin", "previous");
  host.input = "y";
  const int code = call(true, "full.bin", 65536);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(code, EFBIG);
  EXPECT_EQ(out().find("Записано"), std::string::npos) << out();
  EXPECT_NE(host.err.find("full.bin"), std::string::npos) << host.err;
  EXPECT_EQ(sb.read("full.$$$"), "previous");
}

TEST_F(ImageFile, BufferAddressOutsideEndsWith255) {
  struct Case {
    bool put;
    int32_t a;
    const char* line;
  };
  const Case cases[] = {{false, 131072, "Недопустимый адрес в функции getbbuf. Адрес=131072\r\n"},
                        {true, -1, "Недопустимый адрес в функции putbbuf. Адрес=-1\r\n"}};
  for (const Case& c : cases) {
    host.out_raw.clear();
    int code = -1;
    try {
      if (c.put)
        putbbuf(c.a, 0);
      else
        getbbuf(c.a);
    } catch (const ProgramEnd& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 255);
    EXPECT_EQ(out(), c.line);
  }
  putbbuf(32768, 0x42);
  EXPECT_EQ(getbbuf(32768), 0x42);
  EXPECT_EQ(getbbuf(32767), 0xFF);
  EXPECT_EQ(getbbuf(32769), 0xFF);
}

}  // namespace
