// Work split into numbered tasks, made on worker threads and taken on the
// calling thread in task order: what keeps a result independent of the
// number of threads and of their timing.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Range k of numRanges nearly equal ranges of the indices 0 .. n - 1 (of
// buckets, or of reads from 0): [first, end), empty when n < numRanges.
struct IndexRange {
  uint32_t first;
  uint32_t end;
};
inline IndexRange rangeOf(uint32_t n, uint32_t k, uint32_t numRanges) {
  const uint32_t perRange = (n + numRanges - 1) / numRanges;
  const uint32_t first = std::min(n, k * perRange);
  return {first, std::min(n, first + perRange)};
}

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

// A pipeline of numbered tasks in three steps: read(task, slot) takes the
// task's input from a source that can only be read in order, one task
// after the other; format(task, slot) then works on it, on numThreads
// worker threads at once; take(task, slot) hands the result on, on the
// calling thread in task order. A task's slot is task % numSlots, as in
// makeInOrder. On one thread the three steps run one task after the other
// on the calling thread, and no thread is started.
//
// A failure is kept with its task and thrown once take has had what the
// task made: the caller sees the first failure in task order, after every
// earlier task's result, whatever the threads' timing. A task whose read
// fails is still formatted (on what the read left it), and a failure of
// that format comes first; after a failed read no later task reads.
template <typename Read, typename Format, typename Take>
void readFormatInOrder(size_t numTasks, int numThreads, size_t numSlots, Read read, Format format, Take take) {
  std::vector<std::exception_ptr> failures(numSlots);
  std::mutex mutex;
  std::condition_variable turnChanged;
  size_t readTurn = 0;  // the task whose read comes next
  bool readFailed = false;
  // Whether the task is to be formatted: false after an earlier task's
  // read failed.
  const auto readInTurn = [&](size_t task, size_t slot) {
    std::unique_lock<std::mutex> lock(mutex);
    turnChanged.wait(lock, [&] { return readTurn == task; });
    const bool earlierFailed = readFailed;
    if (!earlierFailed) {
      lock.unlock();
      try {
        read(task, slot);
      } catch (...) {
        failures[slot] = std::current_exception();
      }
      lock.lock();
      readFailed = failures[slot] != nullptr;
    }
    ++readTurn;
    turnChanged.notify_all();
    return !earlierFailed;
  };
  const auto make = [&](size_t task, size_t slot) {
    failures[slot] = nullptr;
    if (!readInTurn(task, slot)) return;
    try {
      format(task, slot);
    } catch (...) {
      failures[slot] = std::current_exception();
    }
  };
  const auto takeOrFail = [&](size_t task, size_t slot) {
    take(task, slot);
    if (failures[slot]) std::rethrow_exception(failures[slot]);
  };
  if (numThreads <= 1) {
    for (size_t task = 0; task < numTasks; ++task) {
      make(task, 0);
      takeOrFail(task, 0);
    }
    return;
  }
  makeInOrder(numTasks, numThreads, numSlots, make, takeOrFail);
}
