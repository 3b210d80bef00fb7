#include "tests/own_mounts.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "services/unique_fd.h"
#include "tests/harness.h"

namespace own_mounts {

namespace {

// The child's exit status when it may not mount.
constexpr int kNotAllowed = 77;
// How long the work may take before the child is killed.
constexpr std::chrono::seconds kTimeLimit(240);

// What the child passes back: a failure its work recorded ('F'), or why
// it may not mount ('N').
struct Record {
  char kind = 'F';
  std::string file;
  int line = 0;
  std::string message;
};

// Appends `text` to `out`, its length first.
void put(std::string& out, const std::string& text) {
  const std::uint32_t size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += text;
}

// Appends `record` to `out`.
void put(std::string& out, const Record& record) {
  put(out, std::string(1, record.kind));
  put(out, record.file);
  put(out, std::to_string(record.line));
  put(out, record.message);
}

// Takes a text put() at `at` of `in`, moving `at` past it; false when
// `in` ends before it does.
bool take(const std::string& in, std::size_t& at, std::string& text) {
  std::uint32_t size;
  if (in.size() - at < sizeof size) return false;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  if (in.size() - at < size) return false;
  text.assign(in, at, size);
  at += size;
  return true;
}

// Takes a record put() at `at` of `in`; false at the end.
bool take(const std::string& in, std::size_t& at, Record& record) {
  std::string kind, line;
  if (!take(in, at, kind) || !take(in, at, record.file) || !take(in, at, line) ||
      !take(in, at, record.message) || kind.size() != 1)
    return false;
  record.kind = kind[0];
  record.line = std::atoi(line.c_str());
  return true;
}

// The child's part: takes the namespace, mounts, does the work, writes
// what it recorded to `fd` and ends.
[[noreturn]] void child(int fd, const std::vector<Mount>& mounts, const std::function<void()>& work) {
  std::string report;
  // Ends the child with `what` and the system's reason `error` passed back
  // as a record: 'N' where it is a want of privilege, else 'F'.
  auto end = [&](int error, const std::string& what) {
    Record record;
    record.kind = error == EPERM || error == EACCES ? 'N' : 'F';
    record.file = __FILE__;
    record.line = __LINE__;
    record.message = what + ": " + std::strerror(error);
    put(report, record);
    write_all(fd, report.data(), report.size());
    _exit(record.kind == 'N' ? kNotAllowed : 1);
  };
  if (unshare(CLONE_NEWNS) != 0) end(errno, "unshare(CLONE_NEWNS)");
  // Mounts are often shared with the machine's namespace: made private, no
  // mount made below is passed on to it.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    end(errno, "making the mounts private");
  for (const Mount& m : mounts) {
    if (mount(m.source.c_str(), m.target.c_str(), m.type.empty() ? nullptr : m.type.c_str(), m.flags,
              m.data.empty() ? nullptr : m.data.c_str()) != 0)
      end(errno, "mounting " + m.source + " on " + m.target);
  }
  testing::TestPartResultArray results;
  {
    // Both: a reporter of the calling thread (as gtest's own
    // EXPECT_NONFATAL_FAILURE sets) comes before the one of all threads.
    testing::ScopedFakeTestPartResultReporter all_threads(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    testing::ScopedFakeTestPartResultReporter this_thread(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    try {
      work();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the work threw: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "the work threw";
    }
  }
  for (int i = 0; i < results.size(); ++i) {
    const testing::TestPartResult& result = results.GetTestPartResult(i);
    if (result.passed()) continue;
    Record record;
    record.file = result.file_name() ? result.file_name() : "";
    record.line = result.line_number();
    record.message = result.skipped() ? std::string("skipped, which work done here cannot be: ") +
                                            result.message()
                                      : result.message();
    put(report, record);
  }
  write_all(fd, report.data(), report.size());
  _exit(0);
}

// Reads `fd` to its end, or until `deadline`; false past the deadline.
bool read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // nothing more to read
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// What the child's status says of how it ended, "" when by its own exit
// of 0 or 1 (its failures passed back as records).
std::string how_it_ended(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 || code == 1 ? "" : "with status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "by signal " + std::to_string(WTERMSIG(status));
  return "with wait status " + std::to_string(status);
}

}  // namespace

Mount tmpfs_on(const std::string& target, const std::string& data) {
  Mount m;
  m.source = "tmpfs";
  m.target = target;
  m.type = "tmpfs";
  m.data = data;
  return m;
}

Outcome in_own_namespace(const std::vector<Mount>& mounts, const std::function<void()>& work,
                         std::string& why) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno) << "; the work was not done";
    return Outcome::done;
  }
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  std::fflush(nullptr);  // else what stdio holds is written by both
  std::optional<harness::Child> worker;
  try {
    worker.emplace([&] {
      from_child.reset();
      child(to_parent.get(), mounts, work);
    });
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "; the work in a mount namespace of its own was not done";
    return Outcome::done;
  }
  to_parent.reset();
  std::string report;
  const bool in_time = read_until(from_child.get(), std::chrono::steady_clock::now() + kTimeLimit, report);
  if (!in_time) worker->kill(SIGKILL);
  int status = 0;
  const bool waited = worker->wait(status);
  EXPECT_TRUE(in_time) << "the work in a mount namespace of its own took more than "
                       << kTimeLimit.count() << " s and was killed";
  EXPECT_TRUE(waited) << "the child in a mount namespace of its own could not be waited for";

  Outcome outcome = Outcome::done;
  Record record;
  for (std::size_t at = 0; take(report, at, record);) {
    if (record.kind == 'N') {
      why = record.message;
      outcome = Outcome::not_allowed;
    } else {
      ADD_FAILURE_AT(record.file.c_str(), record.line) << record.message;
    }
  }
  if (!waited || !in_time) return Outcome::done;
  if (outcome == Outcome::not_allowed && WIFEXITED(status) && WEXITSTATUS(status) == kNotAllowed)
    return outcome;
  const std::string ended = how_it_ended(status);
  if (!ended.empty()) ADD_FAILURE() << "the child in a mount namespace of its own ended " << ended;
  return Outcome::done;
}

}  // namespace own_mounts
