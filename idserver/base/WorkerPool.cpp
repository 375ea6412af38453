/*
 * Runs submitted tasks on a fixed set of threads fed from one locked queue; each task's future
 * reports its end, or the exception it threw.
 */
#include "base/WorkerPool.h"

namespace idserver {

WorkerPool::WorkerPool(unsigned threads)
{
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Workers leave only once the queue is empty, so work already submitted is finished before the
    // joins return.
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

std::future<void> WorkerPool::submit(std::function<void()> work)
{
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return done;
}

void WorkerPool::run()
{
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs without the lock, so other workers can take tasks meanwhile.
        task();
    }
}

} // namespace idserver
