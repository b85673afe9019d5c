// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "adapter/power.h"
#include "adapter/sigcheck.h"
#include "bufio/imgbuf.h"
#include "bufio/imgfile.h"
#include "bufio/imgformat.h"
#include "bufio/memfile.h"
#include "driver/cfgread.h"
#include "driver/hints.h"
#include "driver/mainflow.h"
#include "driver/myexit.h"
#include "driver/partdb.h"
#include "driver/runrec.h"
#include "interp/execute.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"

namespace {

constexpr const char* system_parts = "/etc/avrdude.conf";

// The run reached its totals (its own end, not a refusal or the template of PELK.INI).
bool avr_done = false;
// Where data read to "-" goes: standard output, beside a console sent to standard error.
Platform* data_out = nullptr;

// Console text to standard error, so that standard output carries the data alone.
class ConsoleToErr : public PlatformForward {
 public:
  using PlatformForward::PlatformForward;
  void out(std::string_view bytes) override { inner_.err_write(bytes); }
  bool out_utf8() override { return true; }
  bool out_tty() override { return inner_.err_tty(); }
  void out_flush() override { inner_.out_flush(); }
};

bool known_mem(const std::string& m) {
  for (const char* k : {"flash", "eeprom", "lfuse", "hfuse", "efuse", "fuse", "lock", "signature"})
    if (m == k) return true;
  return false;
}

bool parse_u(const std::string& v, uspec& u, std::string& err) {
  const size_t c1 = v.find(':');
  if (c1 == std::string::npos) {
    // A file alone: written into the program memory, its format told by its content.
    u = uspec{"flash", 'w', v, 'a'};
    if (v.empty()) {
      err = tr("-U: нужно ПАМЯТЬ:ОП:ФАЙЛ[:ФОРМАТ]");
      return false;
    }
    return true;
  }
  u.mem = lower_latin(v.substr(0, c1));
  if (!known_mem(u.mem)) {
    err = trf("-U %s: памяти %s нет (есть flash, eeprom, lfuse, hfuse, efuse, fuse, lock, signature)", v.c_str(),
              u.mem.c_str());
    return false;
  }
  if (v.size() < c1 + 3 || v[c1 + 2] != ':' || std::strchr("rwv", v[c1 + 1]) == nullptr || v[c1 + 1] == '\0') {
    err = trf("-U %s: после памяти нужна операция r, w или v и двоеточие", v.c_str());
    return false;
  }
  u.op = v[c1 + 1];
  std::string rest = v.substr(c1 + 3);
  u.fmt = 0;
  if (rest.size() >= 2 && rest[rest.size() - 2] == ':') {
    u.fmt = rest.back();
    rest.resize(rest.size() - 2);
    if (std::strchr("aisremhdob", u.fmt) == nullptr || u.fmt == '\0') {
      err = trf("-U %s: формата %c нет (есть a, i, s, r, e, m, h, d, o, b)", v.c_str(), u.fmt);
      return false;
    }
  }
  u.file = rest;
  if (u.file.empty()) {
    err = trf("-U %s: не задан файл (или значение для формата m)", v.c_str());
    return false;
  }
  if (u.fmt == 'm' && u.op == 'r') {
    err = trf("-U %s: формат m - значения в самой строке, для чтения он не годится", v.c_str());
    return false;
  }
  if (u.mem == "signature" && u.op != 'r') {
    err = trf("-U %s: сигнатуру можно только читать", v.c_str());
    return false;
  }
  return true;
}

// A number of microseconds: digits, optionally followed by "us".
bool micros(const std::string& v, int& out) {
  std::string d = v;
  if (d.size() > 2 && d.substr(d.size() - 2) == "us") d.resize(d.size() - 2);
  if (d.empty() || d.size() > 5 || d.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::atoi(d.c_str());
  return true;
}

}  // namespace

bool option_form(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[1].empty() || argv[1][0] != '-') return false;
  return !(argv.size() == 2 && (argv[1] == "--help" || argv[1] == "--version"));
}

bool parse_avropts(const std::vector<std::string>& argv, avropts& o, std::string& err) {
  o = avropts{};
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') {
      err = a.starts_with("--") ? trf("ключа %s нет; ключи: -p -c -P -U -C -e -D -V -F -n -v -q -B -i", a.c_str())
                                : trf("%s: в записи с ключами каждый аргумент - ключ (-p, -U...); файлы задаются "
                                      "в -U",
                                      a.c_str());
      return false;
    }
    for (size_t k = 1; k < a.size(); ++k) {
      const char f = a[k];
      if (std::strchr("pcPUCBi", f) != nullptr) {
        std::string v = a.substr(k + 1);
        if (v.empty()) {
          if (i + 1 >= argv.size()) {
            err = trf("ключу -%c нужно значение", f);
            return false;
          }
          v = argv[++i];
        }
        switch (f) {
          case 'p': o.part = v; break;
          case 'c': o.link = lower_latin(v); break;
          case 'P': o.port = v; break;
          case 'C': o.config = v; break;
          case 'U': {
            uspec u;
            if (!parse_u(v, u, err)) return false;
            o.u.push_back(u);
            break;
          }
          case 'B':
            if (!micros(v, o.bitclock)) {
              err = trf("-B %s: нужен период SCK в микросекундах (например, -B 10)", v.c_str());
              return false;
            }
            break;
          case 'i':
            if (!micros(v, o.ispdelay)) {
              err = trf("-i %s: нужна задержка в микросекундах (например, -i 5)", v.c_str());
              return false;
            }
            break;
        }
        break;  // the value took the rest of the argument
      }
      switch (f) {
        case 'e': o.erase = true; break;
        case 'D': o.no_auto_erase = true; break;
        case 'V': o.no_verify = true; break;
        case 'F': o.force = true; break;
        case 'n': o.no_write = true; break;
        case 'v': ++o.verbose; break;
        case 'q': ++o.quiet; break;
        default:
          err = trf("ключа -%c нет; ключи: -p -c -P -U -C -e -D -V -F -n -v -q -B -i", f);
          return false;
      }
    }
  }
  if (o.part.empty()) {
    err = tr("нужен ключ -p с именем микросхемы (например, -p m328p или -p at90s2313)");
    return false;
  }
  int stdin_uses = 0;
  for (const uspec& u : o.u)
    if (u.file == "-" && u.op != 'r' && u.fmt != 'm') ++stdin_uses;
  if (stdin_uses > 1) {
    err = tr("стандартный ввод (-) может быть файлом только одного -U");
    return false;
  }
  return true;
}

std::string option_chip(const avropts& o) {
  const std::string name = lower_latin(o.part);
  const std::string_view builtin = builtin_chip(name);
  return builtin.empty() ? name : std::string(builtin);
}

char option_mode(const avropts& o, std::string& err) {
  err.clear();
  const bool builtin = !builtin_chip(lower_latin(o.part)).empty();
  if (o.link.empty() || o.link == "pelk") return builtin ? 'p' : 's';
  if (o.link == "hvpp" || o.link == "pp" || o.link == "parallel") return 'p';
  if (o.link == "isp" || o.link == "spi" || o.link == "serial") return 's';
  err = trf("-c %s: у адаптера две линии связи: hvpp (параллельное программирование) и isp (последовательное); "
            "без -c - своя для каждой микросхемы",
            o.link.c_str());
  return 0;
}

void option_chip_mode(const std::vector<std::string>& argv, std::string& chip, std::string& mode) {
  chip.clear();
  mode.clear();
  avropts o;
  std::string err;
  if (!parse_avropts(argv, o, err)) return;
  const char m = option_mode(o, err);
  if (m == 0) return;
  chip = option_chip(o);
  mode = std::string(1, m);
}

namespace {

avropts opts;

// One piece of the execution pass: a command sequence, with the image of one -U in the
// buffer, and what becomes of what it reads.
struct step {
  std::string ops;
  int u = -1;               // the -U it serves
  bool image = false;       // the -U's file goes into the buffer first
  bool save = false;        // the read goes to the -U's file
  int expect = -1;          // a fuse or lock read that must give this
  bool signature = false;   // the signature the power-up read goes to the -U's file
  // A fuse byte: the bits the chip has, those a read-back compares, and whether the f
  // value is the raw byte inverted (the built-in AVR chips: 1 = programmed).
  uint8_t present = 0xFF, compared = 0xFF;
  bool inverted = false;
};

std::vector<step> steps;
std::vector<memimage> images;  // by -U
int current_u = -1;

[[noreturn]] void refuse(const std::string& line) {
  note(line);
  halt(1);
}

// The file's whole content; "-" is standard input.
std::string file_content(const uspec& u) {
  if (u.fmt == 'm') return u.file;
  std::string text;
  unique_fd fd(u.file == "-" ? ::dup(STDIN_FILENO) : ::open(u.file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) refuse(trf("-U %s:%c:%s: %s", u.mem.c_str(), u.op, u.file.c_str(), sys_error(errno).c_str()));
  char chunk[65536];
  for (;;) {
    const long got = read_full(fd.get(), chunk, sizeof chunk);
    if (got < 0) fatal_file_error(u.file, errno);
    text.append(chunk, static_cast<size_t>(got));
    if (got < static_cast<long>(sizeof chunk)) break;
    if (text.size() > (256u << 20))
      refuse(trf("-U %s:%c:%s: больше 256 МиБ", u.mem.c_str(), u.op, u.file.c_str()));
  }
  return text;
}

bool avr_family() {
  const family f = family_of(b.device);
  return f == family::at90s || f == family::mega || f == family::dbavr;
}

// The f command's letter for a fuse memory: l, h, e for a part of the database, none
// for the built-in chips' one fuse byte.
std::string fuse_cmd(const uspec& u) {
  if (b.device == device::dbavr) {
    if (u.mem == "fuse") return "";
    return std::string(1, u.mem[0]);
  }
  if (u.mem != "fuse" && u.mem != "lfuse")
    refuse(trf("-U %s: у %s один байт FUSE: -U fuse или -U lfuse", u.mem.c_str(), lower_latin(args[1]).c_str()));
  return "";
}

// The lock byte's level: LB1 (bit 0) and LB2 (bit 1), 0 = programmed, every other bit 1.
int lock_level_of(uint8_t v, const uspec& u) {
  if ((v | 0x03) != 0xFF)
    refuse(trf("-U %s: 0x%02X программирует биты защиты кроме LB1 и LB2 (биты 0 и 1); эта программа задает только "
               "уровни 1-3: 0xFF, 0xFE, 0xFC",
               u.mem.c_str(), v));
  if ((v & 0x03) == 0x01)
    refuse(trf("-U %s: 0x%02X программирует LB2 без LB1; такого уровня защиты нет (0xFF, 0xFE, 0xFC)", u.mem.c_str(), v));
  return (v & 0x03) == 0x03 ? 1 : (v & 0x03) == 0x02 ? 2 : 3;
}
constexpr std::array<uint8_t, 4> lock_byte_of_level{0xFF, 0xFF, 0xFE, 0xFC};

// The -U list as steps of the run; the data of every file it writes or verifies loaded.
void plan() {
  steps.clear();
  images.assign(opts.u.size(), memimage{});
  bool writes_flash = false;
  for (const uspec& u : opts.u) writes_flash = writes_flash || (u.mem == "flash" && u.op == 'w');
  if (opts.erase || (writes_flash && !opts.no_auto_erase)) {
    if (opts.no_write)
      note(tr("-n: стирания нет"));
    else
      steps.push_back(step{"e"});
  }
  for (size_t i = 0; i < opts.u.size(); ++i) {
    const uspec& u = opts.u[i];
    const int ui = static_cast<int>(i);
    const bool writes = u.op == 'w';
    if (writes && opts.no_write) {
      note(trf("-n: -U %s:w не выполняется", u.mem.c_str()));
      continue;
    }
    const bool program = u.mem == "flash", data = u.mem == "eeprom";
    const int32_t size = program ? b.chmaxlenf : data ? b.chmaxlend : 1;
    if (u.op != 'r') {
      std::string err;
      const char fmt = u.fmt == 0 ? 'a' : u.fmt;
      if (!mem_parse(file_content(u), fmt, data, std::max<int32_t>(size, 1), images[i], err))
        refuse(trf("-U %s:%c:%s: %s", u.mem.c_str(), u.op, u.file.c_str(), err.c_str()));
      if (images[i].extent == 0) refuse(trf("-U %s:%c:%s: файл не дает ни одного байта", u.mem.c_str(), u.op, u.file.c_str()));
      // As in the positional form: plain text is no image to write unless asked for.
      if (writes && images[i].plain_text && !rawtext_ok)
        refuse(trf("-U %s:%c:%s: простой текст (исходный текст или карта памяти?), а не образ; запись берет его "
                   "только с форматом r или при RAWTEXT=1 в PELK.INI",
                   u.mem.c_str(), u.op, u.file.c_str()));
    }
    if (program || data) {
      const std::string sel = program ? "p" : "d";
      if (u.op == 'r') {
        steps.push_back(step{"r" + sel + std::to_string(program ? b.chmaxlenf : b.chmaxlend), ui, false, true});
        continue;
      }
      int32_t n = images[i].extent;
      if (program && avr_family()) n += n & 1;  // whole words
      if (writes) steps.push_back(step{"w" + sel + std::to_string(n), ui, true});
      if (!writes || !opts.no_verify) steps.push_back(step{"c" + sel + std::to_string(n), ui, true});
      continue;
    }
    if (u.mem == "signature") {
      step s;
      s.u = ui;
      s.signature = true;
      steps.push_back(s);
      continue;
    }
    if (u.op != 'r' && images[i].extent > 1)
      note(trf("-U %s:%c:%s: берется первый из %d байт", u.mem.c_str(), u.op, u.file.c_str(), int{images[i].extent}));
    const uint8_t v = images[i].bytes.empty() ? 0xFF : images[i].bytes[0];
    if (u.mem == "lock") {
      if (!avr_family())
        refuse(trf("-U lock: уровни защиты %s задает команда L позиционной записи (%s кристалл файл режим l1..l4)",
                   lower_latin(args[1]).c_str(), "pelk"));
      const int level = u.op == 'r' ? 0 : lock_level_of(v, u);
      if (writes) steps.push_back(step{"l" + std::to_string(level), ui});
      if (u.op == 'r') steps.push_back(step{"l?", ui, false, true});
      else if (!writes || !opts.no_verify) steps.push_back(step{"l?", ui, false, false, level});
      continue;
    }
    // The field writes a fuse byte as the chip holds it (0 = programmed); the f value
    // of the built-in AVR chips counts a programmed bit as 1 (of the AT90S: SPIEN and
    // FSTRT/RCEN; of the ATmega103/603: SPIEN, EESAVE, SUT1, SUT0, a serial write never
    // changing SPIEN); the AT89S8252 family's bit 0 goes as it is.
    step fs;
    fs.u = ui;
    const family fam = family_of(b.device);
    if (fam == family::at90s || fam == family::mega) {
      fs.inverted = true;
      fs.present = fam == family::at90s ? 0x21 : 0x2B;
      fs.compared = fam == family::mega && b.serial ? 0x0B : fs.present;
    } else if (fam == family::at89s8252) {
      fs.present = fs.compared = 0x01;
    }
    const uint8_t fval = fs.inverted ? static_cast<uint8_t>(~v) : v;
    const std::string f = "f" + fuse_cmd(u);
    if (writes) {
      step w = fs;
      w.ops = f + std::to_string(fval);
      steps.push_back(w);
    }
    step r = fs;
    r.ops = f + "?";
    if (u.op == 'r') {
      r.save = true;
      steps.push_back(r);
    } else if (!writes || !opts.no_verify) {
      r.expect = fval;
      steps.push_back(r);
    }
  }
}

// What a read of the -U gives goes to its file, in its format.
void save_to(const uspec& u, const uint8_t* data, size_t n) {
  const bool to_stdout = u.file == "-";
  char fmt = u.fmt;
  if (fmt == 0 || fmt == 'a') {
    const imgfmt by_name = to_stdout ? imgfmt::raw : img_format_by_name(u.file);
    fmt = to_stdout ? 'h' : by_name == imgfmt::ihex ? 'i' : by_name == imgfmt::srec ? 's' : 'r';
  }
  std::string err;
  const std::string text = mem_text(fmt, data, n, err);
  if (!err.empty()) refuse(trf("-U %s:r:%s: %s", u.mem.c_str(), u.file.c_str(), err.c_str()));
  con_write("Запись файла ");
  con_writeln(u.file);
  if (to_stdout) {
    data_out->out(text);
    data_out->out_flush();
  } else {
    unique_fd fd(::open(u.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) fatal_file_error(u.file, errno);
    if (write_full(fd.get(), text.data(), text.size()) != 0) fatal_file_error(u.file, errno);
    if (fd.close() != 0) fatal_file_error(u.file, errno);
  }
  con_write("Записано ");
  con_num(static_cast<long long>(n));
  con_writeln(" байт");
}

// The read saver of the execution pass: the first b.counter bytes of the buffer.
void save_memory_read() {
  const uspec& u = opts.u[static_cast<size_t>(current_u)];
  std::vector<uint8_t> bytes(static_cast<size_t>(b.counter));
  for (int32_t a = 0; a < b.counter; ++a) bytes[static_cast<size_t>(a)] = getbbuf(a);
  save_to(u, bytes.data(), bytes.size());
}

// The buffer holds the -U's file: its bytes from address 0, 0xFF beyond.
void image_into_buffer(const memimage& img) {
  for (int k = 0; k < bank_count; ++k) std::memset(image_bank(k).get(), 0xFF, bank_size);
  for (size_t a = 0; a < img.bytes.size() && a < static_cast<size_t>(buffer_size); ++a)
    putbbuf(static_cast<int32_t>(a), img.bytes[a]);
}

void run_step(const step& s) {
  current_u = s.u;
  if (s.image) image_into_buffer(images[static_cast<size_t>(s.u)]);
  if (s.signature) {
    const uspec& u = opts.u[static_cast<size_t>(s.u)];
    if (sig_read_n == 0) refuse(trf("-U %s: эта микросхема не сообщает сигнатуру в этом режиме", u.mem.c_str()));
    save_to(u, sig_read.data(), static_cast<size_t>(sig_read_n));
    return;
  }
  b.oper = std::make_unique<char[]>(s.ops.size() + 1);
  std::memcpy(b.oper.get(), s.ops.c_str(), s.ops.size() + 1);
  b.operpos = 0;
  exec_last_read = -1;
  execute(false);
  const bool lock = s.ops[0] == 'l';
  // The fuse byte as the chip holds it, the bits it lacks unprogrammed.
  const auto raw = [&s](int fval) {
    const auto f = static_cast<uint8_t>(fval);
    return static_cast<uint8_t>(s.inverted ? (~f | ~s.present) : f);
  };
  if (s.save && s.ops.back() == '?') {
    const uint8_t v = lock ? lock_byte_of_level[static_cast<size_t>(std::clamp(exec_last_read, 0, 3))]
                           : raw(exec_last_read);
    save_to(opts.u[static_cast<size_t>(s.u)], &v, 1);
  }
  if (s.expect < 0) return;
  const bool differs = lock ? exec_last_read != s.expect : ((exec_last_read ^ s.expect) & s.compared) != 0;
  if (differs) {
    const uspec& u = opts.u[static_cast<size_t>(s.u)];
    if (lock)
      note(trf("-U %s: прочитан уровень защиты %d, а ожидался %d", u.mem.c_str(), exec_last_read, s.expect));
    else
      note(trf("-U %s: прочитано 0x%02X, а ожидалось 0x%02X", u.mem.c_str(), raw(exec_last_read), raw(s.expect)));
    ++totalerrors;
  }
}

void avr_main() {
  lang_from_env();
  std::string err;
  char mode = 0;
  if (parse_avropts(args, opts, err)) mode = option_mode(opts, err);
  if (mode == 0) {
    // Options the program does not take: their line, then the usage text as for any
    // command line it cannot take.
    con_clear();
    cfgread();
    plat->port_open(lptvar.por, parport);
    adapter_reset(reset_form::start);
    exitvec = exitproc;
    exitproc = myexit;
    note(err);
    usage();
  }
  const std::vector<std::string> given = args;
  // The positional run this is: chip, no image file of its own, mode, and the whole
  // command sequence.
  args = {given[0], option_chip(opts), "", std::string(1, mode), ""};
  con_clear();
  cfgread();
  if (!opts.config.empty()) partsfile = opts.config;
  const char* env = std::getenv("PELK_PARTS");
  if (partsfile.empty() && (env == nullptr || *env == '\0') && path_exists(system_parts)) partsfile = system_parts;
  if (!opts.port.empty()) {
    const std::string& p = opts.port;
    const std::string digit = lower_latin(p).starts_with("lpt") ? p.substr(3) : p;
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '3')
      lptvar.por = aportarray[static_cast<size_t>(digit[0] - '0')];
    else if (p.starts_with("/dev/"))
      parport = p;
    else
      refuse(trf("-P %s: нужен номер порта 1-3 (как LPT_PORT=) или устройство /dev/parportN (как PARPORT=)", p.c_str()));
  }
  // -i: the half period in status reads (about 1 us each); -B: the whole SCK period.
  if (opts.ispdelay >= 0) b.spidelay = static_cast<uint16_t>(opts.ispdelay);
  if (opts.bitclock >= 0) b.spidelay = static_cast<uint16_t>((opts.bitclock + 1) / 2);
  // As in the field: a chip that does not answer as the one named stops the run, -F
  // lets it go on.
  sigcheck_setting = opts.force ? 0 : 1;
  plat->port_open(lptvar.por, parport);
  adapter_reset(reset_form::start);
  exitvec = exitproc;
  exitproc = myexit;

  select_chip();
  select_mode();
  con_writeln(b.serial ? "   Последовательный режим" : "   Параллельный режим");

  alloc_banks();
  plan();
  std::string all;
  for (const step& s : steps) all += s.ops;
  b.oper = std::make_unique<char[]>(all.size() + 1);
  std::memcpy(b.oper.get(), all.c_str(), all.size() + 1);
  con_write("Командная последовательность=");
  con_writeln(b.oper.get());
  if (opts.verbose > 0)
    note(trf("то же позиционной записью: %s %s ФАЙЛ %c %s", "pelk", args[1].c_str(), mode,
             all.empty() ? "-" : all.c_str()));

  b.operpos = 0;
  con_writeln("проверка корректности командной последовательности :");
  if (!all.empty()) {
    bi = execute(true);
    if (bi < all.size()) halt(1);
  }
  if (preflight) preflight_check();

  con_writeln("исполнение:");
  b.executing = true;
  read_saver = save_memory_read;
  ch_off(true);
  delay_ms(10);
  for (const step& s : steps) run_step(s);
  ch_off(false);
  avr_done = true;  // what is left is the end of every run
  run_totals();
}

}  // namespace

int avr_run(const std::vector<std::string>& argv, Platform& p) {
  avr_done = false;
  opts = avropts{};
  steps.clear();
  images.clear();
  current_u = -1;
  bool to_stdout = false;
  avropts o;
  std::string err;
  if (parse_avropts(argv, o, err))
    for (const uspec& u : o.u) to_stdout = to_stdout || (u.op == 'r' && u.file == "-");
  std::unique_ptr<ConsoleToErr> console;
  Platform* q = &p;
  if (to_stdout) {
    console = std::make_unique<ConsoleToErr>(p);
    q = console.get();
  }
  data_out = &p;
  const int code = run_whole(*q, [&argv] {
    args = argv;
    avr_main();
  });
  data_out = nullptr;
  return code == 0 && avr_done ? 0 : 1;
}
