/*
 * Feeds fixed 16-bit samples to a sink in chunks timed by the device clock. A recording is a chain
 * of scheduled calls: each delivers what is due by now and schedules the next, until a halt. The
 * state's lock serialises these ticks with starting, stopping and destruction, while the owner's
 * lock guards its settings and counts. Streams report back to the capture that opened them, so it
 * must outlive them.
 */
#include "platform/headless/HeadlessCapture.h"

#include "platform/Device.h"

namespace platform {

// Hands the samples heard so far to the sink every TICK_MS of device time.
// The scheduled ticks hold only a weak reference, so a stream that has gone
// away is never touched.
class HeadlessCapture::Stream final : public CaptureStream {
public:
    Stream(HeadlessCapture& owner, Device& device, CaptureSink& sink,
           std::shared_ptr<const std::vector<int16_t>> samples)
        : m_owner(owner)
        , m_state(std::make_shared<State>(device, sink, std::move(samples)))
    {
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() override
    {
        // Halts before counting, so whoever sees the close counted knows that no more samples will
        // arrive.
        halt();
        m_owner.count(&Counts::closes);
    }

    void start() override
    {
        {
            std::lock_guard guard(m_state->lock);
            m_state->running = true;
            m_state->startMs = m_state->device.clock().nowMs();
            m_state->delivered = 0;
            scheduleTick(m_state);
        }
        m_owner.count(&Counts::starts);
    }
    void stop() override
    {
        halt();
        m_owner.count(&Counts::stops);
    }

private:
    struct State {
        State(Device& device, CaptureSink& sink, std::shared_ptr<const std::vector<int16_t>> samples)
            : device(device)
            , sink(sink)
            , samples(std::move(samples))
        {
        }
        std::mutex lock;
        Device& device;
        CaptureSink& sink;
        std::shared_ptr<const std::vector<int16_t>> samples;
        bool running = false;
        uint64_t startMs = 0;
        size_t delivered = 0; // samples handed over since the start
        Device::ScheduleId tick = 0;
    };

    void halt()
    {
        // A tick delivers under this lock, so halt waits out a delivery in progress and none
        // follows it. The sink must therefore not stop its own stream from inside deliver.
        // Clearing running turns away a tick that has fired but still waits for the lock.
        std::lock_guard guard(m_state->lock);
        if (m_state->running)
            m_state->device.cancelScheduled(m_state->tick);
        m_state->running = false;
    }

    // Called with state->lock held.
    static void scheduleTick(const std::shared_ptr<State>& state)
    {
        std::weak_ptr<State> weak = state;
        state->tick = state->device.schedule(TICK_MS, [weak] {
            if (auto state = weak.lock())
                tick(state);
        });
    }

    static void tick(const std::shared_ptr<State>& state)
    {
        std::lock_guard guard(state->lock);
        if (!state->running)
            return;
        // Eight samples fall due per millisecond. With 1000 samples, the tick at 100 ms sends the
        // first 800; the one at 200 ms sends 800 more, 200 copied and 600 left at zero. A late
        // tick sends a longer chunk, so delays do not add up.
        size_t heard = size_t(state->device.clock().nowMs() - state->startMs) * 8;
        // The min keeps the unsigned subtraction from wrapping.
        std::vector<int16_t> chunk(heard - std::min(heard, state->delivered), 0);
        const auto& samples = *state->samples;
        for (size_t i = 0; i < chunk.size() && state->delivered + i < samples.size(); ++i)
            chunk[i] = samples[state->delivered + i];
        state->delivered += chunk.size();
        state->sink.deliver({ reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * sizeof(int16_t) });
        scheduleTick(state);
    }

    HeadlessCapture& m_owner;
    std::shared_ptr<State> m_state;
};

HeadlessCapture::HeadlessCapture(std::vector<int16_t> samples, uint32_t openFailure)
    : m_samples(std::make_shared<const std::vector<int16_t>>(std::move(samples)))
    , m_openFailure(openFailure)
{
}

uint32_t HeadlessCapture::open(Device& device, CaptureSink& sink, std::unique_ptr<CaptureStream>& stream)
{
    std::shared_ptr<const std::vector<int16_t>> samples;
    {
        // The failure code is read after the wait, so one set while opens are held still applies.
        // The lock is released before count, which takes it again.
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return !m_held; });
        if (m_openFailure != MMSYSERR_NOERROR)
            return m_openFailure;
        samples = m_samples;
    }
    stream = std::make_unique<Stream>(*this, device, sink, std::move(samples));
    count(&Counts::opens);
    return MMSYSERR_NOERROR;
}

void HeadlessCapture::setSamples(std::vector<int16_t> samples)
{
    std::lock_guard guard(m_lock);
    // Open streams share the old series and keep it, even when started again; only streams opened
    // afterwards hear the new one.
    m_samples = std::make_shared<const std::vector<int16_t>>(std::move(samples));
}

void HeadlessCapture::setOpenFailure(uint32_t code)
{
    std::lock_guard guard(m_lock);
    m_openFailure = code;
}

void HeadlessCapture::holdOpens(bool held)
{
    {
        std::lock_guard guard(m_lock);
        m_held = held;
    }
    m_changed.notify_all();
}

HeadlessCapture::Counts HeadlessCapture::counts() const
{
    std::lock_guard guard(m_lock);
    return m_counts;
}

bool HeadlessCapture::waitUntil(const std::function<bool(const Counts&)>& done, std::chrono::milliseconds limit) const
{
    // The predicate runs with the lock held, so it must not call counts().
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, limit, [&] { return done(m_counts); });
}

void HeadlessCapture::count(int Counts::*which)
{
    {
        std::lock_guard guard(m_lock);
        ++(m_counts.*which);
    }
    m_changed.notify_all();
}

} // namespace platform
