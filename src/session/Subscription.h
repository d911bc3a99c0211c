#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zr {

// A front-end's hold on one of the session's events: the callback it gave is called until the
// token goes (or Reset is called). A token may outlive the session: it then does nothing.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> unsubscribe)
        : unsubscribe_(std::move(unsubscribe)) {}
    ~Subscription() { Reset(); }
    Subscription(Subscription&& other) noexcept
        : unsubscribe_(std::exchange(other.unsubscribe_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            Reset();
            unsubscribe_ = std::exchange(other.unsubscribe_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Unsubscribes now.
    void Reset() {
        if (unsubscribe_) {
            std::exchange(unsubscribe_, nullptr)();
        }
    }

private:
    std::function<void()> unsubscribe_;
};

class Session;

// One event of the session, with any number of subscribers, each called in the order it
// subscribed, on the thread that drives the session. Only the session tells it. A callback may
// take any token away meanwhile, its own included: a callback whose token went is not called.
template <typename... Args> class Event {
public:
    [[nodiscard]] Subscription Subscribe(std::function<void(Args...)> callback) {
        const std::uint64_t id = ++state_->lastId;
        state_->callbacks.emplace_back(id, std::move(callback));
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (const std::shared_ptr<State> state = weak.lock()) {
                std::erase_if(state->callbacks,
                              [id](const auto& entry) { return entry.first == id; });
            }
        });
    }

private:
    friend class Session;

    struct State {
        std::uint64_t lastId = 0;
        std::vector<std::pair<std::uint64_t, std::function<void(Args...)>>> callbacks;
    };

    bool HasSubscribers() const { return !state_->callbacks.empty(); }

    void Tell(Args... args) const {
        // By id: a callback may subscribe or unsubscribe others while they are told.
        std::vector<std::uint64_t> ids;
        for (const auto& entry : state_->callbacks) {
            ids.push_back(entry.first);
        }
        for (const std::uint64_t id : ids) {
            std::function<void(Args...)> callback;
            for (const auto& entry : state_->callbacks) {
                if (entry.first == id) {
                    callback = entry.second;
                }
            }
            if (callback) {
                callback(args...);
            }
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace zr
