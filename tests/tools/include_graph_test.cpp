// The drawing of the tree's includes: a folder's modules must not include one
// another in a loop, nor the folders of src/ one another, nor the page's
// frame and shell one another. A module is a header and its source of the same name
// (db/bets.h and db/bets.cpp), so a loop through a source counts: a source
// that includes a header whose own source includes the first one's header is
// one, though no header includes itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Who includes whom: each node with the nodes it includes (never itself).
using IncludeGraph = std::map<std::string, std::set<std::string>>;

// The quoted includes of a file ("db/bets.h"), as written.
std::vector<std::string> quoted_includes(const fs::path& file) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(file);
  std::vector<std::string> found;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, kInclude)) found.push_back(m[1]);
  }
  return found;
}

bool is_source_or_header(const fs::path& file) {
  const std::string ext = file.extension().string();
  return ext == ".h" || ext == ".cpp";
}

// A file's module: its path under `root` without the extension ("db/bets").
std::string module_of(const fs::path& file, const fs::path& root) {
  return file.lexically_relative(root).replace_extension().generic_string();
}

// What a node of the graph is: a module (a header and its source as one), or
// each file on its own.
enum class Nodes { kModules, kFiles };

// The modules (or files) of `folder` (a folder of `root`, where include paths
// start, and its subfolders), each with those of that folder it includes.
IncludeGraph module_graph(const fs::path& root, const std::string& folder, Nodes nodes = Nodes::kModules) {
  IncludeGraph graph;
  const std::string prefix = folder + "/";
  const bool by_module = nodes == Nodes::kModules;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    if (!entry.is_regular_file() || !is_source_or_header(entry.path())) continue;
    const std::string from =
        by_module ? module_of(entry.path(), root) : entry.path().lexically_relative(root).generic_string();
    auto& to = graph[from];
    for (const std::string& included : quoted_includes(entry.path())) {
      if (!included.starts_with(prefix)) continue;
      const std::string node = by_module ? fs::path(included).replace_extension().generic_string() : included;
      if (node != from) to.insert(node);
    }
  }
  return graph;
}

// The subfolders of `folder` as nodes: one includes another when any of its
// files includes a header of the other's. Files of `folder` itself and of
// subfolders not listed are left out.
IncludeGraph folder_graph(const fs::path& root, const std::string& folder, const std::vector<std::string>& subfolders) {
  const auto subfolder_of = [&](const std::string& module) -> std::optional<std::string> {
    for (const std::string& sub : subfolders) {
      if (module.starts_with(folder + "/" + sub + "/")) return sub;
    }
    return std::nullopt;
  };
  IncludeGraph graph;
  for (const auto& [from, included] : module_graph(root, folder)) {
    const auto from_sub = subfolder_of(from);
    if (!from_sub) continue;
    auto& to = graph[*from_sub];
    for (const std::string& module : included) {
      const auto to_sub = subfolder_of(module);
      if (to_sub && to_sub != from_sub) to.insert(*to_sub);
    }
  }
  return graph;
}

// The top folders of `root` as nodes: one includes another when any of its
// files includes a header of the other's ("db/bets.h" is of "db").
IncludeGraph top_folder_graph(const fs::path& root) {
  IncludeGraph graph;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !is_source_or_header(entry.path())) continue;
    const fs::path relative = entry.path().lexically_relative(root);
    if (++relative.begin() == relative.end()) continue;  // a file of `root` itself
    const std::string from = relative.begin()->string();
    auto& to = graph[from];
    for (const std::string& included : quoted_includes(entry.path())) {
      const auto slash = included.find('/');
      if (slash == std::string::npos) continue;
      const std::string folder = included.substr(0, slash);
      if (folder != from && fs::is_directory(root / folder)) to.insert(folder);
    }
  }
  return graph;
}

// The relative imports of a page source ("../app/frame"), as written, on one
// line or at the end of one that spans several.
std::vector<std::string> relative_imports(const fs::path& file) {
  static const std::regex kImport(R"re((?:\bfrom|^\s*import)\s*['"](\.{1,2}/[^'"]+)['"])re");
  std::ifstream in(file);
  std::vector<std::string> found;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, kImport)) found.push_back(m[1]);
  }
  return found;
}

// The folders `subfolders` of the page's sources under `root` as nodes: one
// imports another when any of its files imports a file of the other's.
IncludeGraph page_folder_graph(const fs::path& root, const std::vector<std::string>& subfolders) {
  const auto folder_of = [&](const fs::path& relative) -> std::optional<std::string> {
    if (relative.empty() || relative.begin()->string() == "..") return std::nullopt;
    const std::string first = relative.begin()->string();
    if (std::find(subfolders.begin(), subfolders.end(), first) == subfolders.end()) return std::nullopt;
    return first;
  };
  IncludeGraph graph;
  for (const std::string& sub : subfolders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / sub)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".ts" && ext != ".tsx")) continue;
      auto& to = graph[sub];
      for (const std::string& imported : relative_imports(entry.path())) {
        const fs::path target = (entry.path().parent_path() / imported).lexically_normal().lexically_relative(root);
        if (auto folder = folder_of(target); folder && *folder != sub) to.insert(*folder);
      }
    }
  }
  return graph;
}

// A loop of the graph, as the nodes along it with the first one again at its
// end ("a", "b", "a"); none when there is none.
std::optional<std::vector<std::string>> find_loop(const IncludeGraph& graph) {
  enum class Mark { kOnPath, kDone };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::optional<std::vector<std::string>> loop;
  const auto visit = [&](const auto& self, const std::string& node) -> void {
    marks[node] = Mark::kOnPath;
    path.push_back(node);
    if (auto it = graph.find(node); it != graph.end()) {
      for (const std::string& next : it->second) {
        if (loop) return;
        auto mark = marks.find(next);
        if (mark == marks.end()) {
          self(self, next);
        } else if (mark->second == Mark::kOnPath) {
          loop.emplace(std::find(path.begin(), path.end(), next), path.end());
          loop->push_back(next);
        }
      }
    }
    marks[node] = Mark::kDone;
    path.pop_back();
  };
  for (const auto& [node, included] : graph) {
    if (!loop && !marks.contains(node)) visit(visit, node);
  }
  return loop;
}

std::string shown(const std::optional<std::vector<std::string>>& loop) {
  if (!loop) return "no loop";
  std::string text;
  for (const std::string& node : *loop) text += (text.empty() ? "" : " -> ") + node;
  return text;
}

fs::path source_root() { return testing::test_source_dir().parent_path() / "src"; }

TEST(IncludeGraph, FindsALoopWhereverItIs) {
  struct Case {
    const char* name;
    IncludeGraph graph;
    std::optional<std::vector<std::string>> want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"chain", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, std::nullopt},
      {"diamond", {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}}, std::nullopt},
      {"two", {{"a", {"b"}}, {"b", {"a"}}}, std::vector<std::string>{"a", "b", "a"}},
      {"behind a clean start", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"d"}}, {"d", {"b"}}},
       std::vector<std::string>{"b", "c", "d", "b"}},
      {"only from a later node", {{"a", {}}, {"x", {"y"}}, {"y", {"x"}}}, std::vector<std::string>{"x", "y", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(find_loop(c.graph)), shown(c.want)) << c.name;
}

// The loop the store once had: no header includes another in a circle, but a
// module's source includes a header whose source includes the first header.
TEST(IncludeGraph, AHeaderAndItsSourceAreOneModule) {
  testing::TempDir root;
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root.path() / name).parent_path());
    std::ofstream(root.path() / name) << text;
  };
  write("db/core.h", "#pragma once\n#include <vector>\n");
  write("db/core.cpp", "#include \"db/core.h\"\n#include \"db/plan.h\"\n#include \"util/text.h\"\n");
  write("db/plan.h", "#pragma once\n");
  write("db/plan.cpp", "#include \"db/plan.h\"\n  #  include \"db/core.h\"\n");
  write("db/area.cpp", "#include \"db/core.h\"\n// #include \"db/area.h\" is no include\n");

  const IncludeGraph graph = module_graph(root.path(), "db");
  EXPECT_EQ(graph.at("db/core"), (std::set<std::string>{"db/plan"})) << "other folders and <...> are left out";
  EXPECT_EQ(graph.at("db/area"), (std::set<std::string>{"db/core"}));
  EXPECT_EQ(shown(find_loop(graph)), "db/core -> db/plan -> db/core");

  write("db/plan.cpp", "#include \"db/plan.h\"\n");
  EXPECT_EQ(shown(find_loop(module_graph(root.path(), "db"))), "no loop");
}

TEST(IncludeGraph, FoldersLoopThroughAnyOfTheirFiles) {
  testing::TempDir root;
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root.path() / name).parent_path());
    std::ofstream(root.path() / name) << text;
  };
  write("handler/ctx.h", "#include \"handler/intake/queue.h\"\n");
  write("handler/intake/queue.cpp", "#include \"handler/intake/queue.h\"\n#include \"handler/ctx.h\"\n");
  write("handler/intake/reply.cpp", "#include \"handler/sends/send.h\"\n");
  write("handler/sends/send.cpp", "#include \"handler/sends/send.h\"\n");
  const std::vector<std::string> subfolders = {"intake", "sends"};
  EXPECT_EQ(shown(find_loop(folder_graph(root.path(), "handler", subfolders))), "no loop")
      << "the folder's own files are no subfolder";

  write("handler/sends/send.cpp", "#include \"handler/sends/send.h\"\n#include \"handler/intake/queue.h\"\n");
  EXPECT_EQ(shown(find_loop(folder_graph(root.path(), "handler", subfolders))), "intake -> sends -> intake");
}

TEST(IncludeGraph, TopFoldersAndPageFoldersLoopThroughAnyOfTheirFiles) {
  testing::TempDir root;
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root.path() / name).parent_path());
    std::ofstream(root.path() / name) << text;
  };
  write("src/run.cpp", "#include \"db/store.h\"\n");
  write("src/db/store.cpp", "#include \"util/text.h\"\n#include \"db/store.h\"\n");
  write("src/util/text.cpp", "#include \"util/text.h\"\n");
  EXPECT_EQ(shown(find_loop(top_folder_graph(root.path() / "src"))), "no loop") << "a file of src itself is no folder";
  write("src/util/text.cpp", "#include \"db/store.h\"\n");
  EXPECT_EQ(shown(find_loop(top_folder_graph(root.path() / "src"))), "db -> util -> db");

  write("ui/src/app/frame.ts", "import type { PageId } from './pages'\nimport { x } from '../logic/x'\n");
  write("ui/src/shell/Shell.tsx", "import {\n  useFrame,\n} from '../app/frame'\n");
  const std::vector<std::string> page = {"app", "shell"};
  EXPECT_EQ(shown(find_loop(page_folder_graph(root.path() / "ui/src", page))), "no loop");
  write("ui/src/app/App.tsx", "import { Shell } from \"../shell/Shell\"\n");
  EXPECT_EQ(shown(find_loop(page_folder_graph(root.path() / "ui/src", page))), "app -> shell -> app");
}

// Folders reach one another one way only: a layer never includes one above it.
TEST(IncludeGraph, TheSourceFoldersHaveNoLoop) {
  EXPECT_EQ(shown(find_loop(top_folder_graph(source_root()))), "no loop");
}

// The page's frame and state never import its shell, which builds on them.
TEST(IncludeGraph, ThePagesAppAndShellHaveNoLoop) {
  const fs::path page = source_root().parent_path() / "ui" / "src";
  EXPECT_EQ(shown(find_loop(page_folder_graph(page, {"app", "shell"}))), "no loop");
}

TEST(IncludeGraph, TheStoreHasNoLoop) { EXPECT_EQ(shown(find_loop(module_graph(source_root(), "db"))), "no loop"); }

// The handler's files, and its folders. (As modules, its context and the
// background replies meet: the context is built from every shared state of
// the handler, the replies are given one.)
TEST(IncludeGraph, TheHandlerHasNoLoop) {
  EXPECT_EQ(shown(find_loop(module_graph(source_root(), "handler", Nodes::kFiles))), "no loop");
  EXPECT_EQ(shown(find_loop(folder_graph(source_root(), "handler", {"intake", "commands", "rounds", "sends"}))),
            "no loop");
}

}  // namespace
}  // namespace zelk
