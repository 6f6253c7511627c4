#pragma once

#include <QtGlobal>
#include <atomic>
#include <exception>

namespace vellumark {

// Thrown when the user stops a running command. It carries nothing to show: a stopped
// command has failed on purpose and leaves everything as it was.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Shared between a command running on a worker thread and the window that waits for it:
// how far the work has come, and whether the user asked it to stop.
class TaskControl {
public:
    // Parts per thousand done, or -1 before the first report.
    int permille() const { return permille_.load(std::memory_order_relaxed); }
    void requestCancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool cancelRequested() const { return cancel_.load(std::memory_order_relaxed); }

    // The work is split into stages (reading, then converting); each fills its share.
    void beginStage(int firstPermille, int lastPermille);
    void report(qint64 done, qint64 total);

private:
    std::atomic<int> permille_{-1};
    std::atomic<bool> cancel_{false};
    int stageFirst_ = 0;
    int stageLast_ = 1000;
};

// Makes `control` the one the engine's row loops on this thread report to, until the scope
// ends. Threads without a scope report to nobody, at the cost of one test.
class TaskScope {
public:
    explicit TaskScope(TaskControl* control);
    ~TaskScope();
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    TaskControl* previous_;
};

// The control of this thread's scope, or null.
TaskControl* currentTask();

// Records how far a row loop has come. Never throws: it is safe inside library callbacks.
inline void reportProgress(qint64 done, qint64 total) {
    if (TaskControl* task = currentTask()) {
        task->report(done, total);
    }
}

// Starts the next share of this thread's task; does nothing without one.
void beginProgressStage(int firstPermille, int lastPermille);

// Throws Cancelled when the user asked this thread's task to stop. Only for places where an
// exception may leave: no longjmp frame below, no thread left unjoined.
void throwIfCancelled();

} // namespace vellumark
