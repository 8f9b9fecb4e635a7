/*
 * Runs real processes through run_child and checks the ChildResult it returns: the exit code and
 * signal, stdout and stderr captured apart, and flags that mark a stream cut short at its size
 * bound. A child killed by a signal is expected to report 128 plus the signal number as its exit
 * code. Optional trailing arguments either pass stdout to a sink callback or set size caps. The
 * tests also check that arguments reach the program unexpanded, that stdin is empty, and that a
 * missing program throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process/child.hpp"

namespace {

using zorvan::platform::process::ChildResult;
using zorvan::platform::process::run_child;

// One script for sh -c, paired with the exit code run_child must report for it.
struct ExitCase {
  std::string script;
  int expected;
};

// kill $$ makes the shell signal itself, so TERM (15) is expected as 143 and KILL (9) as 137.
TEST(RunChild, ReportsExitCodeIncludingSignals) {
  const std::vector<ExitCase> cases{
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_child("sh", {"-c", c.script}).exit_code, c.expected) << c.script;
  }
}

TEST(RunChild, CapturesStdoutAndStderrSeparately) {
  // The stdout writes before and after the stderr write join into one string, and no stderr text
  // leaks into out.
  ChildResult r = run_child("sh", {"-c", "printf 'out\\n'; printf 'err' >&2; printf 'more'"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "out\nmore");
  EXPECT_EQ(r.err, "err");
  EXPECT_FALSE(r.err_truncated);
}

TEST(RunChild, PassesArgumentsVerbatimWithoutAShell) {
  // The arguments hold spaces, a variable reference, a glob, a command separator, quotes and an
  // empty string. printf gets each one unchanged, so the empty one still prints [].
  const std::vector<std::string> args{"a b", "$HOME", "*", "; echo hacked", "'q'", ""};
  ChildResult r = run_child("printf", [&] {
    std::vector<std::string> v{"[%s]"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }());
  EXPECT_EQ(r.out, "[a b][$HOME][*][; echo hacked]['q'][]");
}

TEST(RunChild, StdinIsEmpty) {
  // cat reads until end of file, so only a stdin that is empty and already closed lets it print
  // nothing and return, leaving just done.
  ChildResult r = run_child("sh", {"-c", "cat; echo done"});
  EXPECT_EQ(r.out, "done\n");
}

TEST(RunChild, LargeStderrIsBoundedWithoutDeadlock) {
  // 4 MiB on stderr, then stdout: a reader that waits on stdout first would hang.
  ChildResult r = run_child("sh", {"-c", "echo first >&2; head -c 4194304 /dev/zero >&2; echo last >&2; echo finished"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "finished\n");
  EXPECT_TRUE(r.err_truncated);
  // err may go past kDefaultMaxErr by a small margin, which leaves room for the notice about the
  // bytes that were left out.
  EXPECT_LE(r.err.size(), zorvan::platform::process::kDefaultMaxErr + 64);
  // Both ends survive: the start says what ran, the end why it stopped.
  EXPECT_EQ(r.err.rfind("first\n", 0), 0u);
  // The last five bytes must be exactly last\n, so the kept tail reaches the true end of the
  // stream.
  EXPECT_EQ(r.err.substr(r.err.size() - 5), "last\n");
  EXPECT_NE(r.err.find("bytes left out"), std::string::npos);
}

TEST(RunChild, StreamsStdoutToTheSinkAndReportsSignals) {
  std::string seen;
  // When a sink is given, stdout goes to it piece by piece and is not also kept in out.
  ChildResult r = run_child("sh", {"-c", "printf 'a\\nb\\n'; kill -9 $$"},
                            [&](std::string_view piece) { seen.append(piece); });
  EXPECT_EQ(seen, "a\nb\n");
  EXPECT_TRUE(r.out.empty());
  // kill -9 is reported in signal, and exit_description names it as signal 9.
  EXPECT_EQ(r.signal, 9);
  EXPECT_EQ(zorvan::platform::process::exit_description(r), "signal 9");
}

TEST(RunChild, ThrowingSinkStillDrainsAndReapsTheChild) {
  int calls = 0;
  // 1 MiB exceeds any pipe buffer: the child only finishes if we keep reading.
  auto run = [&] {
    // The sink throws on its first piece. calls staying at 1 shows that no later piece is
    // delivered after the throw. The child still has to be drained and reaped before the exception
    // reaches EXPECT_THROW.
    run_child("sh", {"-c", "head -c 1048576 /dev/zero"}, [&](std::string_view) {
      ++calls;
      throw std::runtime_error("sink failed");
    });
  };
  EXPECT_THROW(run(), std::runtime_error);
  EXPECT_EQ(calls, 1);
}

TEST(RunChild, LargeStdoutIsBoundedToMaxOutput) {
  // The first cap, 1000, bounds stdout, so out keeps 1000 of the 1000000 zero bytes and
  // out_truncated is set. The two-byte stderr is not truncated.
  ChildResult r = run_child("sh", {"-c", "head -c 1000000 /dev/zero; echo x >&2"}, 1000, 10);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(1000, '\0'));
  EXPECT_TRUE(r.out_truncated);
  EXPECT_EQ(r.err, "x\n");
  EXPECT_FALSE(r.err_truncated);
}

TEST(RunChild, OutputExactlyAtTheBoundIsNotTruncated) {
  // Five bytes against a cap of five: reaching the cap exactly does not count as truncation.
  ChildResult r = run_child("printf", {"12345"}, 5, 5);
  EXPECT_EQ(r.out, "12345");
  EXPECT_FALSE(r.out_truncated);
}

TEST(RunChild, MissingProgramThrowsNamingIt) {
  // The system_error carries no_such_file_or_directory, and its message contains the program name,
  // so a failure says which program could not be run.
  const std::string name = "zorvan-no-such-program-xyz";
  try {
    run_child(name, {});
    FAIL() << "expected std::system_error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
}

}  // namespace
