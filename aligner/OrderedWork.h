// Work split into numbered tasks, made on worker threads and taken on the
// calling thread in task order: what keeps a result independent of the
// number of threads and of their timing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Runs make(task, slot) for every task 0 .. numTasks - 1 on numThreads
// worker threads, and take(task, slot) for each on the calling thread, in
// task order, after its make has returned. A task's results live in slot
// task % numSlots, which the next task of that slot gets only after take
// has had it: at most numSlots tasks are made and not yet taken, which
// bounds their memory. An exception from make or take stops the work
// (tasks begun are finished) and is thrown on to the caller.
template <typename Make, typename Take>
void makeInOrder(size_t numTasks, int numThreads, size_t numSlots, Make make, Take take) {
  std::mutex mutex;
  std::condition_variable changed;
  size_t nextTask = 0;
  size_t numTaken = 0;
  std::vector<char> isMade(numSlots, 0);
  std::exception_ptr failure;
  bool stopping = false;
  const auto fail = [&](std::unique_lock<std::mutex>& lock) {
    if (!lock.owns_lock()) lock.lock();
    if (!failure) failure = std::current_exception();
    stopping = true;
    changed.notify_all();
  };
  const auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] {
        return stopping || nextTask >= numTasks || nextTask < numTaken + numSlots;
      });
      if (stopping || nextTask >= numTasks) return;
      const size_t task = nextTask++;
      lock.unlock();
      try {
        make(task, task % numSlots);
      } catch (...) {
        fail(lock);
        return;
      }
      lock.lock();
      isMade[task % numSlots] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(numThreads);
  for (int k = 0; k < numThreads; ++k) workers.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (size_t task = 0; task < numTasks; ++task) {
      changed.wait(lock, [&] { return stopping || isMade[task % numSlots]; });
      if (stopping) break;
      lock.unlock();
      try {
        take(task, task % numSlots);
      } catch (...) {
        fail(lock);
        break;
      }
      lock.lock();
      isMade[task % numSlots] = 0;
      ++numTaken;
      changed.notify_all();
    }
  }
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}
