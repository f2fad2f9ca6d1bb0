// The request pipeline: a queue of at most `depth` requests, each started
// at once on an easy handle of a fixed pool and run by one worker thread
// through curl's multi interface, so segments arrive while the caller
// validates the ones before; results leave in the order requests came in.
#include "http_fetch.h"
#include "http_transfer.h"

#include <curl/curl.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace http_transfer;

namespace {

// How long the worker sleeps in curl at most before it looks at the abort
// flag again (a raised flag also stops transfers through their progress
// callback; this only bounds the wait of requests not yet connected).
constexpr int k_worker_poll_ms = 100;

struct easy_t {
    CURL* curl = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool busy = false;
};

enum class slot_state { queued, running, done };

// One request with its result; lives until the caller collects it. While
// it runs only the worker touches run and result.
struct slot_t {
    http_request_t request;
    http_result_t result;
    slot_state state = slot_state::queued;
    easy_t* easy = nullptr;
    request_run_t run;
};

}  // namespace

struct http_pipeline::impl {
    size_t depth = k_http_pipeline_depth;
    http_limits_t limits;
    CURLM* multi = nullptr;
    std::vector<easy_t> pool;
    bool ready = false;

    mutable std::mutex m;
    std::condition_variable finished;
    std::deque<std::unique_ptr<slot_t>> queue;  // in submit order
    bool stopping = false;
    bool cancelled = false;
    std::thread worker;

    ~impl();
    void run();
    void start(slot_t* s);
    void complete(slot_t* s, CURLcode code);
    void abandon(slot_t* s, http_error error, const char* why);
    bool aborted() const { return limits.abort_flag != nullptr && *limits.abort_flag != 0; }
};

http_pipeline::impl::~impl()
{
    for (easy_t& e : pool) {
        if (e.curl != nullptr) {
            if (multi != nullptr) {
                curl_multi_remove_handle(multi, e.curl);
            }
            curl_easy_cleanup(e.curl);
        }
    }
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }
}

// Fills the result of a slot that never reaches curl.
void http_pipeline::impl::abandon(slot_t* s, http_error error, const char* why)
{
    s->result.url = s->request.url;
    s->run.abandon(error, why, &s->result);
}

void http_pipeline::impl::start(slot_t* s)
{
    easy_t* free_easy = nullptr;
    for (easy_t& e : pool) {
        if (!e.busy) {
            free_easy = &e;
            break;
        }
    }
    bool started = false;
    if (free_easy != nullptr && s->run.begin(free_easy->curl, free_easy->errbuf, s->request, &s->result)) {
        curl_easy_setopt(free_easy->curl, CURLOPT_PRIVATE, s);
        started = curl_multi_add_handle(multi, free_easy->curl) == CURLM_OK;
        if (started) {
            free_easy->busy = true;
            s->easy = free_easy;
        } else {
            s->run.abandon(http_error::other, "failed: the request could not be started", &s->result);
        }
    } else if (free_easy == nullptr) {
        abandon(s, http_error::other, "failed: no free transfer");
    }
    std::lock_guard<std::mutex> lock(m);
    s->state = started ? slot_state::running : slot_state::done;
    if (!started) {
        finished.notify_all();
    }
}

void http_pipeline::impl::complete(slot_t* s, CURLcode code)
{
    curl_multi_remove_handle(multi, s->easy->curl);
    s->run.finish(code, &s->result);
    s->easy->busy = false;
    s->easy = nullptr;
    std::lock_guard<std::mutex> lock(m);
    s->state = slot_state::done;
    finished.notify_all();
}

void http_pipeline::impl::run()
{
    std::vector<slot_t*> to_start;
    std::vector<slot_t*> running;
    for (;;) {
        bool cancel_now = false;
        {
            std::lock_guard<std::mutex> lock(m);
            if (stopping) {
                break;
            }
            cancel_now = cancelled || aborted();
            to_start.clear();
            running.clear();
            for (const std::unique_ptr<slot_t>& s : queue) {
                if (s->state == slot_state::queued) {
                    to_start.push_back(s.get());
                } else if (s->state == slot_state::running) {
                    running.push_back(s.get());
                }
            }
            if (cancel_now) {
                for (slot_t* s : to_start) {
                    abandon(s, http_error::interrupted, "interrupted");
                    s->state = slot_state::done;
                }
                to_start.clear();
                finished.notify_all();
            }
        }
        if (cancel_now) {
            for (slot_t* s : running) {
                curl_multi_remove_handle(multi, s->easy->curl);
                s->easy->busy = false;
                s->easy = nullptr;
                s->run.abandon(http_error::interrupted, "interrupted", &s->result);
                std::lock_guard<std::mutex> lock(m);
                s->state = slot_state::done;
                finished.notify_all();
            }
        }
        for (slot_t* s : to_start) {
            start(s);
        }

        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            void* owner = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
            // Read the result before the handle leaves the multi handle:
            // msg is only valid until then.
            const CURLcode code = msg->data.result;
            complete(static_cast<slot_t*>(owner), code);
        }
        curl_multi_poll(multi, nullptr, 0, k_worker_poll_ms, nullptr);
    }
    // Stopping: what still runs is dropped; the slots' destructors remove
    // unfinished files.
    for (easy_t& e : pool) {
        if (e.busy) {
            curl_multi_remove_handle(multi, e.curl);
            e.busy = false;
        }
    }
}

http_pipeline::http_pipeline(size_t depth, http_limits_t limits) : impl_(std::make_unique<impl>())
{
    impl& p = *impl_;
    p.depth = depth == 0 ? 1 : depth;
    p.limits = std::move(limits);
    p.ready = curl_global_ready() && (p.multi = curl_multi_init()) != nullptr;
    p.pool.resize(p.depth);
    for (easy_t& e : p.pool) {
        e.curl = p.ready ? curl_easy_init() : nullptr;
        p.ready = p.ready && e.curl != nullptr && setup_easy(e.curl, e.errbuf, p.limits);
    }
    if (!p.ready) {
        return;
    }
    // The worker takes no signal: SIGINT and SIGTERM reach the caller's
    // thread, whose sleeps they cut short.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    p.worker = std::thread([&p] { p.run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

http_pipeline::~http_pipeline()
{
    impl& p = *impl_;
    if (p.worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(p.m);
            p.stopping = true;
        }
        curl_multi_wakeup(p.multi);
        p.worker.join();
    }
    p.queue.clear();
}

size_t http_pipeline::depth() const
{
    return impl_->depth;
}

size_t http_pipeline::queued() const
{
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->queue.size();
}

bool http_pipeline::submit(http_request_t request)
{
    impl& p = *impl_;
    {
        std::lock_guard<std::mutex> lock(p.m);
        if (p.queue.size() >= p.depth) {
            return false;
        }
        auto s = std::make_unique<slot_t>();
        s->request = std::move(request);
        if (!p.ready || p.cancelled) {
            p.abandon(s.get(), p.ready ? http_error::interrupted : http_error::other,
                      p.ready ? "interrupted" : "failed: the HTTP client could not be initialised");
            s->state = slot_state::done;
        }
        p.queue.push_back(std::move(s));
    }
    if (p.ready) {
        curl_multi_wakeup(p.multi);
    }
    return true;
}

http_pipeline::wait_status http_pipeline::next(http_result_t* out, std::chrono::milliseconds timeout)
{
    impl& p = *impl_;
    std::unique_lock<std::mutex> lock(p.m);
    if (p.queue.empty()) {
        return wait_status::empty;
    }
    slot_t* front = p.queue.front().get();
    if (!p.finished.wait_for(lock, timeout, [front] { return front->state == slot_state::done; })) {
        return wait_status::pending;
    }
    *out = std::move(front->result);
    p.queue.pop_front();
    return wait_status::ready;
}

void http_pipeline::cancel()
{
    impl& p = *impl_;
    {
        std::lock_guard<std::mutex> lock(p.m);
        p.cancelled = true;
    }
    if (p.ready) {
        curl_multi_wakeup(p.multi);
    }
}
