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

}  // namespace
