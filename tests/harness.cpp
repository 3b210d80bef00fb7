/*
 * Starts programs as child processes for tests and brings back how they ended and what they wrote.
 * Child owns one forked pid. run, start and PtySession build on it: run feeds input from a scratch
 * directory and reads the output files once the child has ended, start leaves the caller a Child
 * to wait for, and PtySession keeps a session leader between the test and a program on a terminal.
 * Setup that fails after a fork shows only as an exit status from 123 to 127, which a program
 * ending with the same code would also give. The zip, unzip and shell helpers go through run.
 */
#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <utmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "services/unique_fd.h"

namespace harness {

std::string program_dir() { return BLURBER_PROGRAM_DIR; }
std::string program(const std::string& name) { return program_dir() + "/" + name; }

// With a null buffer realpath allocates the result itself, so it is copied into a string and freed
// here.
std::string real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result = resolved;
  free(resolved);
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/blurber-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, hence data(). When it throws, the object
  // was never constructed, so no destructor runs and there is nothing to remove.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

namespace {

// The mount a file is on: its device and, where the system tells, the
// mount's id, which tells a bind mount of the same device apart.
struct MountOf {
  unsigned major = 0, minor = 0;
  std::uint64_t id = 0;
  bool has_id = false;
  // All four fields count: two directories with equal major and minor but ids 30 and 41 are on
  // different mounts, as with a bind mount of the same device.
  bool operator==(const MountOf&) const = default;
};

// The mount of `name` in directory `dir` (not following a symbolic link),
// and whether it is a directory; false when it cannot be told.
bool mount_of(int dir, const char* name, MountOf& mount, bool& is_dir) {
  struct statx st;
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &st) != 0) return false;
  mount.major = st.stx_dev_major;
  mount.minor = st.stx_dev_minor;
  // The returned mask says which fields the kernel filled in. Without the id it is set to 0 on
  // both sides, so the comparison falls back to the device numbers.
  mount.has_id = (st.stx_mask & STATX_MNT_ID) != 0;
  mount.id = mount.has_id ? st.stx_mnt_id : 0;
  is_dir = S_ISDIR(st.stx_mode);
  return true;
}

// Removes `name` of directory `dir` with what it holds, never going into a
// directory on another mount than `top`; what is left so is added to `left`
// (`path` names `name` there).
void remove_below(int dir, const std::string& name, const std::string& path, const MountOf& top,
                  std::vector<std::string>& left) {
  MountOf here;
  bool is_dir = false;
  if (!mount_of(dir, name.c_str(), here, is_dir)) return;
  // Tested before the kind of file, so a single file that is itself a mount point is left and
  // reported too.
  if (!(here == top)) {
    left.push_back(path);
    return;
  }
  if (!is_dir) {
    unlinkat(dir, name.c_str(), 0);
    return;
  }
  // A test may have taken its own rights from a directory; without read, write and search
  // permission its entries could be neither listed nor removed.
  fchmodat(dir, name.c_str(), 0700, 0);
  UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  // fdopendir takes over the descriptor only when it succeeds. On failure `fd` still owns it and
  // closes it on return.
  const std::unique_ptr<DIR, int (*)(DIR*)> d(fdopendir(fd.get()), closedir);
  if (!d) return;
  fd.release();  // closed with the stream
  // The names are gathered before anything is removed, since what readdir returns for a directory
  // that changes while it is read is not specified.
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d.get())) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  // Each level works relative to its open directory, not by the full path, which serves only for
  // the report. One descriptor stays open per level of depth.
  for (const std::string& entry : names) remove_below(dirfd(d.get()), entry, path + "/" + entry, top, left);
  // Fails, on purpose unchecked, when something was left below. That is how the directories above
  // another mount stay, though only the mount itself is listed in `left`.
  unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Makes the null-terminated array execve needs. The pointers go into `strings`, which must outlive
// the array and not be changed while it is in use.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads all of `fd` until its end.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no end of data. Any other error ends the loop like the
    // end of the file, and what was read so far is returned.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Exit code 3 gives 3, and an end by SIGKILL (9) gives 137. A signal and an exit code above 128
// can therefore give the same number.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> remove_tree_on_its_mount(const std::string& path) {
  std::vector<std::string> left;
  MountOf top;
  bool is_dir = false;
  // The mount of `path` itself is the one to stay on, so the first check in remove_below passes. A
  // `path` that does not exist gives an empty list.
  if (mount_of(AT_FDCWD, path.c_str(), top, is_dir)) remove_below(AT_FDCWD, path, path, top, left);
  return left;
}

TempDir::~TempDir() {
  for (const std::string& left : remove_tree_on_its_mount(path_))
    std::fprintf(stderr, "harness: %s is on another mount than %s: it and what it holds were left\n",
                 left.c_str(), path_.c_str());
}

Child::Child(const std::function<void()>& in_child) {
  const pid_t pid = fork();
  if (pid < 0) {
    // errno is saved first, as building the message may change it.
    const int error = errno;
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(error));
  }
  if (pid == 0) {
    try {
      in_child();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
    }
    // The child must not return from here: it would carry on with the rest of the test as a second
    // copy. _exit also skips exit handlers and the flushing of output buffered before the fork.
    _exit(127);
  }
  pid_ = pid;
}

Child::~Child() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  // Waiting after the kill keeps the child from staying behind as a zombie; only an interrupted
  // wait is tried again.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  // The pid has one owner: with 0 here the destructor of the moved-from object neither kills nor
  // waits.
  other.pid_ = 0;
}

bool Child::kill(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

bool Child::ended() {
  if (status_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  // 0 means the child still runs. An interrupted call tells nothing either way, so it counts as
  // still running and the caller asks again.
  if (done == 0 || (done < 0 && errno == EINTR)) return false;
  pid_ = 0;  // waited for, or not ours to wait for
  if (done > 0) status_ = status;
  return true;
}

// Can be called again, or after ended() has collected the child, since the kept status answers
// then. When it returns false, `status` is left as it was.
bool Child::wait(int& status) {
  while (!status_ && pid_ > 0) {
    int ws = 0;
    const pid_t done = waitpid(pid_, &ws, 0);
    if (done < 0 && errno == EINTR) continue;
    pid_ = 0;
    if (done > 0) status_ = ws;
  }
  if (status_) status = *status_;
  return status_.has_value();
}

int Child::finish(int timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  // Polls every 2 ms, because waitpid has no timeout of its own. ended() keeps the status, so the
  // wait below returns at once unless the deadline passed.
  while (!ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(SIGKILL);
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  if (!wait(status)) return -1;
  // Past the deadline the result is -2 whatever the status says, so a timeout is not mistaken for
  // the 137 of a program killed by something else.
  return timed_out ? -2 : decode_status(status);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link whose target is missing still exists.
  return lstat(path.c_str(), &st) == 0;
}

bool keeps_xattrs(const std::string& dir) {
  const std::string probe = dir + "/.probe";
  write_file(probe, "");
  // Support depends on the file system, so it is found by trying on a real file. `dir` must be
  // writable, or write_file throws.
  const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, the same as an empty one.
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> test_env(const std::string& lang,
                                  const std::vector<std::string>& extra) {
  // abort_on_error makes a sanitizer's finding end the program by SIGABRT, seen as status 134 (128
  // + 6), which a test expecting an ordinary error code will not take for one.
  std::vector<std::string> env = {"PATH=" + program_dir() + ":/usr/bin:/bin",
                                  "LANG=" + lang, "HOME=/tmp",
                                  "ASAN_OPTIONS=abort_on_error=1:detect_leaks=1",
                                  "UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

RunOptions under_strace(const std::string& dir) {
  RunOptions options;
  options.cwd = dir;
  // The assignment yields a reference to options.env, so the loop edits the stored entries and not
  // a temporary copy.
  for (std::string& entry : options.env = test_env())
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry = "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0";
  return options;
}

RunOptions with_preloaded(const std::string& library, const std::vector<std::string>& more) {
  RunOptions options;
  for (std::string& entry : options.env = test_env())
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":verify_asan_link_order=0";
  // Added after the sanitizer option has been extended: AddressSanitizer otherwise refuses to
  // start when its runtime does not come first among the loaded libraries.
  options.env.push_back("LD_PRELOAD=" + library);
  options.env.insert(options.env.end(), more.begin(), more.end());
  return options;
}

Result run(const std::vector<std::string>& argv_in, const RunOptions& options) {
  TempDir io;
  const std::string in_path = io / "stdin";
  const std::string out_path = io / "stdout";
  const std::string err_path = io / "stderr";
  write_file(in_path, options.input);
  int out_pipe[2] = {-1, -1};
  if (options.stdout_to_pipe && pipe(out_pipe) != 0) throw std::runtime_error("pipe");

  // execve wants writable char pointers, so the strings are copied. The arrays are built before
  // the fork, and the child only has to pass them on.
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = options.env.empty() ? test_env() : options.env;
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);

  // A fork that fails throws: the pipe is not left open.
  const auto child_or_close = [&](const std::function<void()>& in_child) {
    try {
      return Child(in_child);
    } catch (...) {
      if (out_pipe[0] >= 0) close(out_pipe[0]);
      if (out_pipe[1] >= 0) close(out_pipe[1]);
      throw;
    }
  };
  Child child = child_or_close([&] {
    setsid();
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    // Opened before the user is changed below: mkdtemp makes the directory for its owner alone, so
    // another user could not open these files.
    int in = open(in_path.c_str(), O_RDONLY);
    int out = options.stdout_to_pipe ? out_pipe[1]
                                     : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    // The user goes last, since after setuid the process may no longer change its groups. `uid`
    // serves as the group id too, and is ignored when the test does not run as root.
    if (options.uid >= 0 && geteuid() == 0) {
      // Root's own supplementary groups go too: the user has only its group.
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 ||
          setuid(static_cast<uid_t>(options.uid)) != 0)
        _exit(124);
    }
    if (options.file_size_limit >= 0) {
      // An ignored signal stays ignored across execve, so a write past the limit then fails with
      // EFBIG. At the default the signal ends the program instead.
      signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      // Set after the redirection, and it holds for the program's standard output and error as
      // well when they are disk files.
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // There is no search of PATH, and a relative argv[0] is looked up from the directory changed
    // to above.
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(126);
  });
  Result result;
  if (options.stdout_to_pipe) {
    // As long as this copy of the write end is open the pipe has no end, and drain would never
    // return.
    close(out_pipe[1]);
    // Read before waiting for the child: a pipe holds only so much, and a program that had filled
    // it would block and never end.
    result.out = drain(out_pipe[0]);
    close(out_pipe[0]);
  }
  result.status = child.finish(options.timeout_seconds);
  if (!options.stdout_to_pipe) result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

Result run_program(const std::string& name, const std::string& cwd,
                   const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> argv = {program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  // `cwd` replaces whatever the options held.
  options.cwd = cwd;
  return run(argv, options);
}

Child start(const std::vector<std::string>& argv_in, const std::string& cwd,
            const std::vector<std::string>& env_in) {
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = env_in.empty() ? test_env() : env_in;
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  // The arrays are locals, but the fork happens inside the constructor and the child has its own
  // copy of them, so they may go when start returns.
  return Child([&] {
    setsid();
    if (chdir(cwd.c_str()) != 0) _exit(125);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(126);
  });
}

PtySession::PtySession(const std::vector<std::string>& argv_in, const std::string& cwd,
                       const std::vector<std::string>& env_in, int uid) {
  std::vector<std::string> argv = argv_in;
  // Taken as given: unlike in run and start, an empty list means an empty environment.
  std::vector<std::string> env = env_in;
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  tcgetattr(master_, &initial_settings_);  // before the program can change them
  // The program runs as a shell runs a foreground job: in a process group
  // of its own under a parent in the same session, so that it can be
  // stopped (the stop signals of an orphaned group are dropped).  The
  // parent, the session leader, passes on how it ended.
  int job_pipe[2];
  if (pipe(job_pipe) != 0) throw std::runtime_error("pipe failed");
  // The session leader says the program's pid, or why it has none.
  struct Started {
    pid_t pid;
    int error;
  };
  // A fork that fails throws: nothing is left open.
  const auto close_all = [&] {
    close(job_pipe[0]);
    close(job_pipe[1]);
    close(master_);
    close(slave);
  };
  try {
    session_.emplace([&] {
      // The leader keeps no copy of the master side, so the terminal hangs up once the test closes
      // its own.
      close(master_);
      close(job_pipe[0]);
      // Makes a new session with the terminal as its controlling one and as descriptors 0 to 2.
      // The job control below depends on it.
      if (login_tty(slave) != 0) _exit(124);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        // The new group is still in the background when it calls tcsetpgrp, which would stop it by
        // SIGTTOU. The default comes back afterwards, as the program would inherit an ignored
        // signal.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0))
          _exit(123);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
        execve(c_argv[0], c_argv.data(), c_env.data());
        _exit(126);
      }
      const Started started = {job, job < 0 ? errno : 0};
      // Written even when the fork failed, so that the constructor can report the reason; only
      // then does the leader give up.
      if (write(job_pipe[1], &started, sizeof started) != sizeof started || job < 0) _exit(124);
      close(job_pipe[1]);
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFSIGNALED(status)) {
        // The leader ends by the same signal as the program, so that its own wait status tells the
        // test the same. The exit below is reached only if the signal did not end it.
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
    });
  } catch (...) {
    close_all();
    throw;
  }
  // Without this the read below would wait for ever if the leader ended before writing.
  close(job_pipe[1]);
  Started started = {-1, 0};
  const bool told = read(job_pipe[0], &started, sizeof started) == sizeof started;
  close(job_pipe[0]);
  // session_ is already constructed here, so the throw destroys it, and the leader is killed and
  // waited for. Only the descriptors need closing by hand.
  if (!told || started.pid <= 0) {
    close(master_);
    close(slave);
    throw std::runtime_error(told ? std::string("fork failed: ") + std::strerror(started.error)
                                  : "the session leader ended before it started the program");
  }
  child_ = started.pid;
  // Held open here too, so the terminal and its settings outlive the
  // program and can be read after it ended.
  slave_ = slave;
}

PtySession::~PtySession() {
  // The program goes first: kill() refuses once the leader has ended, and killing the leader alone
  // need not end the program.
  kill(SIGKILL);
  session_.reset();  // the session leader killed and waited for
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtySession::send(const std::string& keys) {
  std::size_t done = 0;
  // A terminal may take only part of the keys at a time, so the rest is sent in turn. An error
  // drops what is left without a report.
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

void PtySession::pump(int timeout_ms) {
  struct pollfd p = {master_, POLLIN, 0};
  // A timeout and a failed poll are alike to the callers, which check their own deadlines. One
  // call reads at most once, up to 4096 bytes.
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) shown_.append(buffer, static_cast<std::size_t>(n));
}

bool PtySession::expect(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole unconsumed text is searched each time, so a match split over two reads is found.
    // With "ab ok ok" shown, a first expect of "ok" consumes up to 5 and a second up to 8.
    std::size_t at = shown_.find(text, consumed_);
    if (at != std::string::npos) {
      consumed_ = at + text.size();
      return true;
    }
    // Checked after the search, so text already on the screen is found even with a timeout of
    // zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump(20);
  }
}

bool PtySession::wait_for_raw_mode(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if ((settings().c_lflag & ICANON) == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Reading while waiting keeps the program from blocking on a full terminal before it gets to
    // raw mode.
    pump(2);
  }
}

struct termios PtySession::settings() const {
  struct termios t = {};
  tcgetattr(slave_, &t);
  return t;
}

void PtySession::set_settings(const struct termios& t) { tcsetattr(slave_, TCSANOW, &t); }

bool PtySession::kill(int sig) {
  // The leader collects the program and then ends, so its end stands for the program's. After that
  // child_ may belong to another process.
  if (status_ || session_->ended()) return false;  // the program has ended too
  return ::kill(child_, sig) == 0;
}

int PtySession::wait(int timeout_seconds) {
  if (status_) return *status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    pump(5);  // keep the terminal drained so the program never blocks on it
    if (session_->ended()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // Both are killed, program first, so neither outlives the timeout. The -2 is kept, and later
      // calls return it again.
      kill(SIGKILL);
      session_->kill(SIGKILL);
      int ignored;
      session_->wait(ignored);
      status_ = -2;
      return -2;
    }
  }
  // Output may still sit in the terminal after the program has ended. Up to five reads of 4096
  // bytes collect it, waiting at most about 25 ms when there is none.
  for (int i = 0; i < 5; ++i) pump(5);
  int status = 0;
  status_ = session_->wait(status) ? decode_status(status) : -1;
  return *status_;
}

void make_zip(const std::string& dir, const std::string& archive,
              const std::map<std::string, std::string>& members) {
  std::vector<std::string> argv = {"/usr/bin/zip", "-q", archive};
  // The map hands out the names sorted, so zip is given them in the same order whatever order the
  // caller wrote them in. They are relative to `dir`, where zip runs.
  for (const auto& [name, content] : members) {
    write_file(dir + "/" + name, content);
    argv.push_back(name);
  }
  RunOptions options;
  options.cwd = dir;
  Result r = run(argv, options);
  // Removed before the status is checked, so a zip that fails leaves no member files behind
  // either.
  for (const auto& [name, content] : members) unlink((dir + "/" + name).c_str());
  if (r.status != 0) throw std::runtime_error("zip failed: " + r.err);
}

std::vector<std::string> hidden_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir))
    if (name[0] == '.') found.push_back(name);
  return found;
}

uid_t nobody() {
  struct passwd* pw = getpwnam("nobody");
  // Falls back to the usual number when the system has no such user.
  return pw ? pw->pw_uid : 65534;
}

std::string noise(std::size_t size, unsigned seed) {
  // The standard fixes the sequence of mt19937 for a seed, so the bytes are the same on each
  // machine. Each byte is the low eight bits of one draw.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string numbered(const char* stem, long n, const char* suffix) {
  std::string name = stem;
  name += std::to_string(n);
  name += suffix;
  return name;
}

Result shell(const std::string& cwd, const std::string& command) {
  RunOptions options;
  options.cwd = cwd;
  return run({"/bin/sh", "-c", command}, options);
}

std::string unzip_p(const std::string& archive, const std::string& member) {
  // The status is dropped, so a failed unzip shows only as missing or short output. With no cwd
  // set, a relative `archive` is taken from the test's own directory.
  return run({"/usr/bin/unzip", "-p", archive, member}, {}).out;
}

bool unzip_t(const std::string& archive) {
  // unzip also ends with a code other than 0 for mere warnings, so an archive it can read but
  // complains of counts as bad.
  return run({"/usr/bin/unzip", "-tq", archive}, {}).status == 0;
}

std::vector<std::string> zip_members(const std::string& archive) {
  Result r = run({"/usr/bin/zipinfo", "-1", archive}, {});
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  // One name per line; the newline at the end adds no empty name. A zipinfo that prints nothing
  // gives an empty list.
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

std::string frame() {
  // 69 bytes in all: 5 before the dashes, the 60, and 4 after. A test that expects this text
  // therefore also checks the line breaks and the space around it.
  return "\r\n\r\n\xDA" + std::string(60, '\xC4') + "\xBF\r\n ";
}

}  // namespace harness
