// Helpers for tests that run the built programs: scratch directories, runs
// with redirected input and output, runs on a pseudo-terminal, and archives
// made and read by Info-ZIP zip and unzip.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Where the build put blurber, pkzip and pkunzip.
std::string program_dir();
std::string program(const std::string& name);

// Removes `path` and everything in it, but never crosses into another
// mount (a directory on another device, or a bind mount of the same one):
// such a directory is left with what it holds, and so is every directory
// above it.  The paths of what was left so, each below `path`.
std::vector<std::string> remove_tree_on_its_mount(const std::string& path);

// A scratch directory, removed with everything in it at the end of scope
// as remove_tree_on_its_mount removes it, what is left named on standard
// error.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// `path` with no symbolic link and no "." or ".." in it, as strace's -P
// matches a file's descriptor; `path` itself when it cannot be resolved.
std::string real_path(const std::string& path);
// Whether files in `dir` keep extended attributes, where pkzip marks an
// archive with its journal.
bool keeps_xattrs(const std::string& dir);
// The names in directory `dir`, sorted.
std::vector<std::string> list_dir(const std::string& dir);
// The hidden names in `dir` (an update's journal or copy left behind), sorted.
std::vector<std::string> hidden_files(const std::string& dir);

// The uid of the user nobody, whom root's tests run programs as.
uid_t nobody();

// A child process of the test.  It only ever holds a pid above 0, so that
// no kill or wait of it can reach pid 0 or -1 (the test's process group, or
// every process the user may signal, which for root is every process on
// the machine): a fork that fails throws, with the system's reason, which
// fails the test there, and once the child is waited for its pid is let
// go, so a pid the system has since given to another process is never
// signalled either.  A child not waited for is killed (SIGKILL) and waited
// for at the end of scope.
class Child {
 public:
  // Forks.  The new process runs `in_child`, which ends it with _exit; it
  // ends with status 127 should `in_child` return or throw (what was thrown
  // written on its standard error).
  explicit Child(const std::function<void()>& in_child);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The child's pid until it is waited for, 0 after.
  pid_t pid() const { return pid_; }
  // Sends `sig` to the child; false, with nothing sent, once it has been
  // waited for or when kill fails.
  bool kill(int sig) const;
  // True once the child has ended, without waiting for it: it is then
  // waited for, its status kept for wait and finish.
  bool ended();
  // Waits for the child to end; true with its wait status (as waitpid
  // gives it) in `status`, or false when it could not be waited for.
  bool wait(int& status);
  // Waits at most `timeout_seconds`, killing it past that: its exit code or
  // 128 + the signal that ended it, -2 when it timed out, -1 when it could
  // not be waited for.
  int finish(int timeout_seconds = 30);

 private:
  pid_t pid_ = 0;
  std::optional<int> status_;  // the wait status, once waited for
};

// How a program ended: its exit code, or 128 + the signal that ended it.
struct Result {
  int status = -1;
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
};

// A run of `argv` (argv[0] a path) in `cwd`, standard input from a file
// holding `input`, standard output to a disk file, in a new session with no
// controlling terminal.  `env` replaces the whole environment; empty means
// the default test environment (see test_env).
struct RunOptions {
  std::string cwd;
  std::string input;
  std::vector<std::string> env;
  bool stdout_to_pipe = false;  // a pipe instead of a disk file
  long file_size_limit = -1;    // RLIMIT_FSIZE
  bool ignore_sigxfsz = true;   // with the limit: SIGXFSZ ignored, else at its default
  int uid = -1;                 // run as this user (and group) when root
  int timeout_seconds = 30;
};
Result run(const std::vector<std::string>& argv, const RunOptions& options);

// How a program is run under strace in `dir`: as run() runs it in the test
// environment, but with LeakSanitizer off, since it cannot run under ptrace.
RunOptions under_strace(const std::string& dir);

// How a program is run with `library` preloaded (LD_PRELOAD) and the
// variables `more` ("NAME=value"): as run() runs it in the test
// environment, but with the sanitizers' runtime told to take a library
// loaded before it.
RunOptions with_preloaded(const std::string& library, const std::vector<std::string>& more = {});

// A run of the built program `name` (blurber, pkzip, pkunzip) with `args`
// in `cwd`, as run() makes it.
Result run_program(const std::string& name, const std::string& cwd,
                   const std::vector<std::string>& args, RunOptions options = {});

// Starts `argv` in `cwd` with `env` (empty: the test environment), in a
// new session, its output thrown away; its finish() waits for it as run()
// does.
Child start(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {});

// The environment the tests give programs: PATH with the built programs
// first, LANG as given, and nothing else.
std::vector<std::string> test_env(const std::string& lang = "C",
                                  const std::vector<std::string>& extra = {});

// A program on a pseudo-terminal of 80 x 25, as user and group `uid` when
// it is 0 or more (root's tests only).  The constructor throws, with the
// system's reason, when the program cannot be started.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env, int uid = -1);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types `keys`.
  void send(const std::string& keys);
  // Reads what the program shows until `text` has appeared (after what an
  // earlier expect consumed) or `timeout` passes; true when it appeared.
  bool expect(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the program has the terminal in raw mode (reading keys one
  // by one), so that what is typed next reaches it as keys.
  bool wait_for_raw_mode(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The terminal's settings now, and as they were before the program started.
  struct termios settings() const;
  // Sets the terminal's settings, as a shell does for the job it resumes.
  void set_settings(const struct termios& t);
  const struct termios& initial_settings() const { return initial_settings_; }
  // Waits for the program to end; its status as in Result.
  int wait(int timeout_seconds = 20);
  // Everything shown so far.
  const std::string& screen() const { return shown_; }
  // The program's pid, always above 0.
  pid_t pid() const { return child_; }
  // Sends `sig` to the program alone; false, with nothing sent, once it
  // has ended (its session leader seen to end).
  bool kill(int sig);

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  int slave_ = -1;
  std::optional<Child> session_;  // the session leader, which passes on the status
  pid_t child_ = -1;              // the program, above 0 once started
  std::string shown_;
  std::size_t consumed_ = 0;
  std::optional<int> status_;
  struct termios initial_settings_ = {};
};

// Makes `dir`/`archive` with Info-ZIP zip from files name -> content; the
// files are written in `dir` first and removed afterwards.
void make_zip(const std::string& dir, const std::string& archive,
              const std::map<std::string, std::string>& members);
// Info-ZIP's view of an archive.
std::string unzip_p(const std::string& archive, const std::string& member);
bool unzip_t(const std::string& archive);
std::vector<std::string> zip_members(const std::string& archive);

// `size` deterministic bytes from `seed` that do not compress.
std::string noise(std::size_t size, unsigned seed);

// `stem`, the number `n` in decimal, then `suffix`: "a7.zip".  Built in
// place, since GCC 12 warns (-Wrestrict, wrongly) of `"a" + std::to_string(n)`
// once optimised.
std::string numbered(const char* stem, long n, const char* suffix = "");

// `command` run by /bin/sh in `cwd`, as run() runs programs.
Result shell(const std::string& cwd, const std::string& command);

// 60 dashes of the description frame, as code page 437 bytes.
std::string frame();

}  // namespace harness
