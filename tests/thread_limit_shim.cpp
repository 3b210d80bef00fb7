// Preloaded into blurber by from_jobs_test.cpp, standing for a system that
// will make no more threads (a limit on processes, or memory): once
// BLURBER_THREADS_ALLOWED threads have been made, pthread_create fails
// with EAGAIN.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The threads made so far: a preloaded library has nowhere else to keep it.
int g_threads = 0;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  const char* allowed = std::getenv("BLURBER_THREADS_ALLOWED");
  if (allowed && __atomic_fetch_add(&g_threads, 1, __ATOMIC_SEQ_CST) >= std::atoi(allowed))
    return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  return reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"))(thread, attr, start, arg);
}
