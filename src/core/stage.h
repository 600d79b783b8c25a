// What one stage of a run hands the next (update.cpp calls them in order).
#pragma once
#include "record/outcome.h"

#include <utility>
#include <variant>

// A stage's result: the value the next stage takes, or the outcome that
// ends the run here. A stage that hands nothing on returns
// std::optional<UpdateOutcome>, empty while the run goes on.
template <typename T> class StageResult {
public:
    StageResult(T value) : result(std::move(value)) {}
    StageResult(UpdateOutcome outcome) : result(outcome) {}

    bool ended() const { return std::holds_alternative<UpdateOutcome>(result); }
    // Only once ended().
    UpdateOutcome outcome() const { return std::get<UpdateOutcome>(result); }
    // Only while the run goes on.
    const T& operator*() const { return std::get<T>(result); }
    const T* operator->() const { return &std::get<T>(result); }

private:
    std::variant<T, UpdateOutcome> result;
};
