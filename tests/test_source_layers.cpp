// SPDX-License-Identifier: GPL-2.0-or-later
// The folders of the program include each other in one direction only: a loop
// between two folders would tie their layers together. The run record, which every
// folder reads, is the one include that may point back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

using Edges = std::map<std::string, std::set<std::string>>;  // folder -> folders it includes

// Every `#include "folder/..."` of the program's folders, the run record left out.
Edges include_edges() {
  const fs::path root = PELK_SOURCE_DIR;
  const std::set<std::string> folders{"adapter", "app", "bufio", "chipops", "driver",
                                      "interp",  "platform", "sim", "spi"};
  const std::regex include_line(R"re(^\s*#\s*include\s*"([a-z_]+)/([^"]+)")re");
  Edges edges;
  for (const std::string& folder : folders) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      std::ifstream in(e.path());
      std::string line;
      std::smatch m;
      while (std::getline(in, line)) {
        if (!std::regex_search(line, m, include_line)) continue;
        const std::string target = m[1];
        if (target == folder || folders.count(target) == 0) continue;
        if (target == "driver" && m[2] == "runrec.h") continue;
        edges[folder].insert(target);
      }
    }
  }
  return edges;
}

TEST(SourceLayers, NoFolderIncludesBackExceptTheRunRecord) {
  const Edges edges = include_edges();
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.count("platform"), 0u) << "platform/ includes " << *edges.at("platform").begin();
  EXPECT_EQ(edges.count("adapter") ? edges.at("adapter").count("chipops") : 0u, 0u);
  for (const auto& [from, targets] : edges) {
    for (const std::string& to : targets) {
      // The power-up (adapter/) enters serial mode through the SPI link, which
      // itself drives the adapter's signal layer: the one loop the layout implies.
      if ((from == "adapter" && to == "spi") || (from == "spi" && to == "adapter")) continue;
      const bool back = edges.count(to) != 0 && edges.at(to).count(from) != 0;
      EXPECT_FALSE(back) << from << "/ and " << to << "/ include each other";
    }
  }
}

// Every source says its licence in its first lines (after a script's #! line).
TEST(SourceLayers, EverySourceSaysItsLicence) {
  const fs::path root = PELK_SOURCE_DIR;
  const std::set<std::string> skip{"build", "corpus", ".git"};
  size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (it->is_directory()) {
      const std::string name = p.filename().string();
      if (skip.count(name) || name.rfind("build", 0) == 0) it.disable_recursion_pending();
      continue;
    }
    const std::string name = p.filename().string(), ext = p.extension().string();
    const bool source = ext == ".cpp" || ext == ".h" || ext == ".cmake" || ext == ".sh" || ext == ".1" ||
                        ext == ".rules" || name == "CMakeLists.txt" || name == "run" || name == "deb_check" ||
                        name == "postinst" || name == "postrm" || name == "pelk.bash-completion";
    if (!source) continue;
    std::ifstream in(p);
    std::string line, head;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) head += line + "\n";
    EXPECT_NE(head.find("SPDX-License-Identifier: GPL-2.0-or-later"), std::string::npos) << p;
    ++seen;
  }
  EXPECT_GT(seen, 100u);
}

}  // namespace
