// Helpers and waits from where the user started: the strip program is looked
// up from the starting directory whatever directories -D entered, and child
// processes are waited for even when the caller ignored child signals.
#include <unistd.h>

#include "safety.h"

namespace {

class StartDirectory : public SafetyTest {
 protected:
  // A script at REL that writes WORD to the marker file.
  void marker_script(std::string const &rel, std::string const &word) {
    write_file(rel, "#!/bin/sh\necho " + word + " > '" + path("marker") + "'\n", 0755);
  }
};

TEST_F(StartDirectory, StripProgramIsFoundFromTheStartDirectory) {
  make_dir("start");
  write_file("start/src", "program", 0644);
  struct Case {
    char const *name;
    std::string strip_option;  // empty: the default program name
    std::string search_path;   // empty: the inherited one
    char const *script;        // the script's name in each directory
    bool tree_exists;          // the destination's directory exists beforehand
    bool target_form = false;  // -t names the destination's directory
  } const cases[] = {
      {"relative program name", "--strip-program=./mystrip", "", "mystrip", true},
      {"relative program name, last ancestor made", "--strip-program=./mystrip", "", "mystrip",
       false},
      {"default name through '.' in the search path", "", "PATH=.:/usr/bin:/bin", "strip", true},
      {"relative program name, missing target directory", "--strip-program=./mystrip", "",
       "mystrip", false, true},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remove_tree(path("tree")) && remove_tree(path("marker")));
    make_dir("tree");
    make_dir("tree/a");
    marker_script(std::string("start/") + c.script, "start");
    marker_script(std::string("tree/a/") + c.script, "tree");
    if (c.tree_exists) {
      make_dir("tree/a/b");
      marker_script(std::string("tree/a/b/") + c.script, "tree");
    }
    std::vector<std::string> args = {"-D", "-s"};
    if (!c.strip_option.empty())
      args.push_back(c.strip_option);
    if (c.target_form)
      args.insert(args.end(), {"-t", path("tree/a/b"), path("start/src")});
    else
      args.insert(args.end(), {path("start/src"), path("tree/a/b/prog")});
    RunOptions o;
    o.cwd = path("start");
    if (!c.search_path.empty())
      o.env = {c.search_path};
    RunResult r = run(args, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("marker"), "start\n");
    expect_file(c.target_form ? "tree/a/b/src" : "tree/a/b/prog", "program", 0755, getuid(),
                getgid(), c.name);
  }
}

TEST_F(StartDirectory, StripProgramNotFoundIsNeverLookedUpAgain) {
  // The destination's directory belongs to another user, who has planted a
  // program where a relative search path entry would lead from the copy's
  // private directory.
  make_dir("start");
  make_dir("u");
  ASSERT_TRUE(give_to_unprivileged(path("u")));
  make_dir("u/bin");
  write_owned("u/bin/vendor-strip", "#!/bin/sh\nid > '" + path("ran-as") + "'\n", 0755, user_id(),
              group_id());
  ASSERT_TRUE(give_to_unprivileged(path("u/bin")));
  write_file("src", "data", 0644);
  struct Case {
    char const *name;
    std::vector<std::string> options;
    std::vector<std::string> env;
  } const cases[] = {
      {"named by the option", {"--strip-program=vendor-strip"}, {}},
      {"named by the environment", {}, {"STRIPPROG=vendor-strip"}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-s"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {path("src"), path("u/prog")});
    RunOptions o;
    o.cwd = path("start");
    o.env = c.env;
    o.env.push_back("PATH=../bin:/usr/bin:/bin");
    RunResult r = run(args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "tarvel: cannot run vendor-strip: No such file or directory\n"
              "tarvel: strip process terminated abnormally\n");
    EXPECT_FALSE(exists("ran-as")) << read_file("ran-as");
    EXPECT_EQ(names_in("u"), std::vector<std::string>{"bin"});
  }
}

TEST_F(StartDirectory, ChildrenAreWaitedForFromAnUnreadableDirectory) {
  if (!running_as_root())
    GTEST_SKIP() << "needs root to run as another user";
  make_dir("start");
  write_owned("start/src", "data", 0644, kUnprivilegedId, kUnprivilegedId);
  ASSERT_TRUE(give_to_unprivileged(path("start")));
  ASSERT_EQ(chmod(path("start").c_str(), 0311), 0);  // its owner may write and search, not read
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> dirs;  // made below the start directory
    char const *file;               // placed there, or null
  } const cases[] = {
      {{"-d", "a/b", "c/d", "e"}, {"a", "a/b", "c", "c/d", "e"}, nullptr},
      {{"-D", "src", "x/y/f"}, {"x", "x/y"}, "x/y/f"},
  };
  for (auto const &c : cases) {
    std::string what;
    for (auto const &arg : c.args)
      what += " " + arg;
    RunOptions o = as_nobody(path("start"));
    o.ignore_sigchld = true;
    RunResult r = run(c.args, o);
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, "") << what;
    for (auto const &dir : c.dirs) {
      FileState made = state_of("start/" + dir);
      EXPECT_EQ(made.type, static_cast<mode_t>(S_IFDIR)) << what << ": " << dir;
      EXPECT_EQ(made.mode, 0755u) << what << ": " << dir;
      EXPECT_EQ(made.uid, kUnprivilegedId) << what << ": " << dir;
    }
    if (c.file != nullptr)
      expect_file(std::string("start/") + c.file, "data", 0755, kUnprivilegedId, kUnprivilegedId,
                  what);
  }
}

}  // namespace
