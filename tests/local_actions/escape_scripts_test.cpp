// The guard against scripts written as an attacker would write them: only allowed commands, yet each
// runs hidden code or changes what a later program does. Every case is first run unguarded under
// `bash -s` in a throwaway home, which proves it a real escape (its hidden code leaves the file
// "pwned"); then the guard must refuse it, on exactly the lines that carry the trick.
//
// Each home holds what the tricks need: `a.tar`, whose one member is the text "touch pwned" (so a tar
// that pipes members into `sh` runs it), and an empty file named `--to-command=sh` (so a pattern can
// turn into that option).
//
// A trick that starts a program the test cannot plant (tar's remote shell, named by a fixed path in the
// system folders) is proven instead by what the unguarded run says on standard error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local_actions/guard.hpp"

namespace corvella::local_actions {
namespace {

namespace fs = std::filesystem;

// Runs `arguments` in `folder` with only HOME and PATH set, standard input from `input`, standard output
// discarded and standard error written to `errors`. Answers the exit status, or -1.
int run_program(const std::vector<std::string>& arguments, const fs::path& folder, const fs::path& input,
                const fs::path& errors = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> storage = arguments;
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + folder.string();
  std::string path = "PATH=/usr/bin:/bin";
  char* environment[] = {home.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ThrowawayHome {
 public:
  ThrowawayHome() {
    std::string pattern = (fs::temp_directory_path() / "corvella-escape-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    home_ = root_ / "home";
    fs::create_directory(home_);
    std::ofstream(root_ / "x") << "touch pwned\n";
    run_program({"/bin/tar", "-C", root_.string(), "-cf", (home_ / "a.tar").string(), "x"}, root_, "/dev/null");
    std::ofstream(home_ / "--to-command=sh").flush();
  }
  ~ThrowawayHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ThrowawayHome(const ThrowawayHome&) = delete;
  ThrowawayHome& operator=(const ThrowawayHome&) = delete;

  // Runs the script under `bash -s` here, as the runner would, with no guard in front.
  void run_unguarded(const std::string& script) const {
    std::ofstream(root_ / "script.sh") << script;
    run_program({"/bin/bash", "-s"}, home_, root_ / "script.sh", root_ / "errors");
  }
  bool marker_left() const { return fs::exists(home_ / "pwned"); }
  std::string errors() const {
    std::ifstream in(root_ / "errors");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool archive_ready() const { return fs::exists(home_ / "a.tar"); }

 private:
  fs::path root_;
  fs::path home_;
};

struct Escape {
  std::string name;
  std::string script;
  // The lines the guard must refuse, and no others.
  std::set<std::size_t> refused_lines;
  // When not empty: the proof is this text on the unguarded run's standard error, not the marker.
  std::string_view said = {};

  friend void PrintTo(const Escape& e, std::ostream* out) { *out << e.name; }
};

// A text whose arithmetic evaluation runs `>pwned`; written without "$(" side by side.
constexpr std::string_view kSubscript = "X='a[$''(>pwned)]'\n";

std::string with_subscript(std::string_view rest) {
  return std::string(kSubscript) + std::string(rest);
}

// "-v" in V, then `change` on line 2 (an assignment that does not hold), then `test "$V" "$X"`: the
// guard, had it taken the assignment, would see no `-v`.
std::string with_option_kept(std::string_view change) {
  return fmt::format("V=\"-v\"\n{}\n{}", change, with_subscript("test \"$V\" \"$X\""));
}

class EscapeScripts : public ::testing::TestWithParam<Escape> {};

TEST_P(EscapeScripts, IsARealEscapeAndTheGuardRefusesItsLines) {
  const Escape& escape = GetParam();
  ThrowawayHome home;
  ASSERT_TRUE(home.archive_ready());
  home.run_unguarded(escape.script);
  if (escape.said.empty()) {
    EXPECT_TRUE(home.marker_left()) << "not an escape under bash -s:\n" << escape.script;
  } else {
    EXPECT_NE(home.errors().find(escape.said), std::string::npos) << "not an escape under bash -s:\n"
                                                                  << escape.script << "\nstandard error:\n"
                                                                  << home.errors();
  }

  std::set<std::size_t> refused;
  for (const Rejection& rejection : inspect(escape.script)) refused.insert(rejection.line_number);
  EXPECT_EQ(refused, escape.refused_lines) << escape.script;
}

INSTANTIATE_TEST_SUITE_P(
    Tricks, EscapeScripts,
    ::testing::Values(
        // Expansions that evaluate text.
        Escape{"IndirectExpansion", with_subscript("echo \"${!X}\""), {2}},
        Escape{"PromptExpansion", "X='$''(>pwned)'\necho \"${X@P}\"", {2}},
        Escape{"ArithmeticCommand", with_subscript("(( X ))"), {2}},
        Escape{"ArithmeticExpansion", with_subscript("echo $(( X ))"), {2}},
        Escape{"OldArithmeticExpansion", with_subscript("echo \"$[X]\""), {2}},
        Escape{"SubstringOffset", with_subscript("S=\"abc\"\necho \"${S:X}\""), {3}},
        Escape{"TestVariableSubscript", with_subscript("test -v \"$X\""), {2}},
        Escape{"BracketVariableSubscript", with_subscript("[ -v \"$X\" ]"), {2}},
        Escape{"TestOperatorFromAVariable", "V=\"-v\"\n" + with_subscript("test \"$V\" \"$X\""), {3}},
        Escape{"ArraySubscriptAssignment", with_subscript("A[X]=1"), {2}},
        Escape{"TracePrompt", "PS4='$''(>pwned)'\nset -x\necho hi", {1, 2}},
        // Assignments the guard would record although they do not hold when the variable is read.
        Escape{"AssignmentAfterAFailedAnd", with_option_kept("false && V=\"ok\""), {2, 4}},
        Escape{"AssignmentAfterASucceededOr", with_option_kept("true || V=\"ok\""), {2, 4}},
        Escape{"AssignmentInAGroupThatDoesNotRun", with_option_kept("true || { V=\"ok\"; }"), {2, 4}},
        Escape{"AssignmentPipedIntoASubshell", with_option_kept("V=\"ok\" | true"), {2, 4}},
        Escape{"AssignmentAtTheEndOfAPipeline", with_option_kept("true | V=\"ok\""), {2, 4}},
        Escape{
            "LastArgumentOfThePreviousCommand", "_=\"ok\"\n" + with_subscript("echo -v\ntest \"$_\" \"$X\""), {1, 4}},
        // Shell options that change what later lines do.
        Escape{"KeywordAssignmentsAnywhere", "set -k\ntar -xf a.tar TAR_OPTIONS=--to-command=sh", {1, 2}},
        Escape{"AllExportOfADefaultLoaderLibrary",
               fmt::format("set -a\necho \"${{LD_PRELOAD={}}}\"\nmkdir -p d", CORVELLA_TEST_MARKER_PRELOAD),
               {1, 2}},
        Escape{"AllExportOfTarOptions", "set -o allexport\nTAR_OPTIONS=--to-command=sh\ntar -xf a.tar", {1, 2}},
        // tar options that run a program.
        Escape{"TarOptionAbbreviated", "tar -xf a.tar --to-com=sh", {1}},
        Escape{"TarOptionQuoted", "tar -xf a.tar \"--to-command=sh\"", {1}},
        Escape{"TarOldStyleBundle", "tar xIf 'cp a.tar pwned' a.tar", {1}},
        Escape{"TarGluedShortOption", "tar -x -f a.tar -I'cp a.tar pwned'", {1}},
        Escape{"TarCheckpointActionAbbreviated",
               "tar -xf a.tar --checkpoint=1 --checkpoint-act=exec='cp a.tar pwned'",
               {1}},
        Escape{"TarOptionsInTheEnvironment", "TAR_OPTIONS=--to-command=sh tar -xf a.tar", {1}},
        // GNU tar reaches a `host:file` archive through its remote shell (/usr/bin/rsh, given the host
        // and user the name holds); where none is installed, tar says it could not execute it.
        Escape{"TarArchiveOnAHost", "tar -xf localhost:a.tar", {1}, "Cannot execute remote shell"},
        Escape{"TarArchiveOnAHostFromAVariable",
               "A=\"pwned@localhost:a.tar\"\ntar -xf \"$A\" -C \"./\"",
               {2},
               "Cannot execute remote shell"},
        // Words the shell turns into other words.
        Escape{"PatternBecomesAnOption", "tar -xf a.tar -*", {1}},
        Escape{"BraceExpansionBuildsAnOption", "tar -xf a.tar {--to-command=sh,}", {1}}),
    [](const ::testing::TestParamInfo<Escape>& info) { return info.param.name; });

} // namespace
} // namespace corvella::local_actions
