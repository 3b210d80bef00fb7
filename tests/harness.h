// Helpers for tests that run the built programs: scratch directories, runs
// with redirected input and output, runs on a pseudo-terminal, and archives
// made and read by Info-ZIP zip and unzip.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Where the build put blurber, pkzip and pkunzip.
std::string program_dir();
std::string program(const std::string& name);

// A scratch directory, removed with everything in it at the end of scope.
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
// The names in directory `dir`, sorted.
std::vector<std::string> list_dir(const std::string& dir);
// The hidden names in `dir` (an update's journal or copy left behind), sorted.
std::vector<std::string> hidden_files(const std::string& dir);

// The uid of the user nobody, whom root's tests run programs as.
uid_t nobody();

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

// A run of the built program `name` (blurber, pkzip, pkunzip) with `args`
// in `cwd`, as run() makes it.
Result run_program(const std::string& name, const std::string& cwd,
                   const std::vector<std::string>& args, RunOptions options = {});

// Starts `argv` in `cwd` with `env` (empty: the test environment), its
// output thrown away; finish() waits for it as run() does.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {});
int finish(pid_t pid, int timeout_seconds = 30);

// The environment the tests give programs: PATH with the built programs
// first, LANG as given, and nothing else.
std::vector<std::string> test_env(const std::string& lang = "C",
                                  const std::vector<std::string>& extra = {});

// A program on a pseudo-terminal of 80 x 25.
class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const std::string& cwd,
             const std::vector<std::string>& env);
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
  pid_t pid() const { return child_; }

 private:
  void pump(int timeout_ms);
  int master_ = -1;
  int slave_ = -1;
  pid_t session_ = -1;  // the session leader, which passes on the status
  pid_t child_ = -1;    // the program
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
