#ifndef MUTAB_WORKER_POOL_H
#define MUTAB_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of threads that run the pieces of one job together with the
// calling thread.  A job is a count of independent pieces; which thread runs
// which piece is not fixed, so a piece must not depend on another piece of
// the same job.
class WorkerPool {
 public:
  // threads: the total number of threads of a job, the caller included
  // (1 = no extra thread).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Calls piece(i) once for every i in 0 .. count-1 and returns when all
  // calls have returned.  Not reentrant.
  void run(int count, const std::function<void(int)>& piece);

 private:
  void work_loop();
  void take_pieces();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(int)>* piece_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  unsigned long generation_ = 0;  // one per job
  int busy_ = 0;                  // workers still inside the current job
  bool stop_ = false;
};

// Number of threads for "all cores" (at least 1).
int all_cores();

#endif
