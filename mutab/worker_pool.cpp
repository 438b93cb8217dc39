/*
 * Runs a job on the calling thread and the workers, which all take piece indices from one atomic
 * counter until it passes the count. The job's fields are set under the mutex together with a new
 * generation number, and that change of number is what lets a waiting worker go. Each worker then
 * checks out once, so run returns only when none can still touch the piece.
 */
#include "mutab/worker_pool.h"

#include "common/cpu_count.h"
#include "common/thread_start.h"

WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i)
    if (!thread_start::try_start(workers_, [this] { work_loop(); })) break;
  thread_start::record(threads, static_cast<int>(workers_.size()) + 1);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::take_pieces() {
  for (int i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*piece_)(i);
}

void WorkerPool::work_loop() {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    take_pieces();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

void WorkerPool::run(int count, const std::function<void(int)>& piece) {
  if (workers_.empty() || count <= 1) {
    for (int i = 0; i < count; ++i) piece(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    piece_ = &piece;
    count_ = count;
    next_.store(0);
    // Every worker checks out, even one that finds no index left; otherwise a late one could still
    // be reading these fields when the next job sets them.
    busy_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  start_.notify_all();
  take_pieces();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  piece_ = nullptr;
}

int all_cores() {
  return static_cast<int>(common::usable_cores());
}
