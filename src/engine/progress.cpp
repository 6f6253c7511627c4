#include "progress.h"

namespace vellumark {

namespace {

thread_local TaskControl* tCurrent = nullptr;

} // namespace

void TaskControl::beginStage(int firstPermille, int lastPermille) {
    stageFirst_ = firstPermille;
    stageLast_ = lastPermille;
    permille_.store(firstPermille, std::memory_order_relaxed);
}

void TaskControl::report(qint64 done, qint64 total) {
    if (total <= 0) {
        return;
    }
    const qint64 share = qBound<qint64>(0, done, total) * (stageLast_ - stageFirst_) / total;
    const int value = stageFirst_ + int(share);
    // Two loops may report into one stage (a read, then its conversion); the bar never
    // runs backwards.
    if (value > permille_.load(std::memory_order_relaxed)) {
        permille_.store(value, std::memory_order_relaxed);
    }
}

TaskScope::TaskScope(TaskControl* control) : previous_(tCurrent) {
    tCurrent = control;
}

TaskScope::~TaskScope() {
    tCurrent = previous_;
}

TaskControl* currentTask() {
    return tCurrent;
}

void beginProgressStage(int firstPermille, int lastPermille) {
    if (tCurrent) {
        tCurrent->beginStage(firstPermille, lastPermille);
    }
}

void throwIfCancelled() {
    if (tCurrent && tCurrent->cancelRequested()) {
        throw Cancelled();
    }
}

} // namespace vellumark
