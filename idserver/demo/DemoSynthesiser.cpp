/*
 * Composes songs from a seed: names, samples and a cover picture, the same each time for the same
 * seed. song picks the names and calls music and cover; arrangement calls music with other
 * instruments. music first draws tempo, root, scale, chords and patterns from one Random, then
 * walks the song in sixteenths while addNote and addDrum mix sound into a shared buffer, and last
 * scales the level. Each draw advances its generator, so adding, dropping or reordering one
 * changes what is drawn after it.
 */
#include "demo/DemoSynthesiser.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "cover/CoverImage.h"
#include "fingerprint/FingerprintSettings.h"

namespace idserver {

namespace {
// A small deterministic generator (splitmix64): the standard library's
// distributions differ between implementations, this does not.
class Random {
public:
    explicit Random(uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull)
    {
    }
    // The state moves by a fixed odd step, so it passes through all 2^64 values before repeating;
    // the lines below only mix a copy of it. Unsigned overflow wraps, and the arithmetic counts on
    // that.
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % uint64_t(n)); }
    // The top 53 bits fill a double's precision exactly, so the result is at least 0 and never
    // reaches 1.
    double unit() { return double(next() >> 11) / double(1ull << 53); }

private:
    uint64_t m_state;
};

// song indexes the name tables with their lengths written out as 16 and 12, so a change of length
// has to be made there as well.
const char* ADJECTIVES[16] = { "Velvet", "Silver", "Midnight", "Paper",   "Electric", "Hollow", "Golden", "Quiet",
                               "Neon",   "Broken", "Crimson",  "Distant", "Wild",     "Frozen", "Lucky",  "Secret" };
const char* NOUNS[16] = { "Harbour", "Lanterns", "Highway", "Orchard", "Satellite", "River",  "Engines", "Garden",
                          "Skyline", "Echoes",   "Compass", "Meadow",  "Signals",   "Parade", "Tide",    "Window" };
const char* FIRST_NAMES[12]
    = { "Ada", "Milo", "Iris", "Jonah", "Nora", "Felix", "Lena", "Otis", "Mira", "Theo", "Cleo", "Rufus" };
const char* LAST_NAMES[12] = { "Fairweather", "Stone",   "Okafor", "Lindqvist", "Marlow",   "Castellan",
                               "Reyes",       "Hartley", "Novak",  "Quill",     "Sorensen", "Vale" };
const char* BANDS[12] = { "The Paper Kites of Dover",
                          "Static Bloom",
                          "The Lowlights",
                          "Copper Fields",
                          "Night Ferry",
                          "The Understudies",
                          "Glass Animals Club",
                          "Maple Circuit",
                          "The Weathervanes",
                          "Orbit Seven",
                          "Salt & Cedar",
                          "The Quiet Machines" };

// Semitones above the root for seven degrees. The last row is a five-note scale, filled up with
// its first two notes an octave higher (12 and 15).
const int SCALES[5][7] = { { 0, 2, 4, 5, 7, 9, 11 },
                           { 0, 2, 3, 5, 7, 8, 10 },
                           { 0, 2, 3, 5, 7, 9, 10 },
                           { 0, 2, 4, 5, 7, 9, 10 },
                           { 0, 3, 5, 7, 10, 12, 15 } };

double midiToHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Sine lookup table: the synthesiser makes millions of samples per song.
const std::array<float, 4096>& sineTable()
{
    static const std::array<float, 4096> table = [] {
        std::array<float, 4096> t {};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = float(std::sin(2.0 * M_PI * double(i) / t.size()));
        return t;
    }();
    return table;
}

float sine(double phase)
{ // phase in turns
    const auto& t = sineTable();
    // The mask needs a power-of-two table. It also catches a tiny negative phase whose fraction
    // rounds up to 1.0: index 4096 becomes 0. A quarter turn reads entry 1024, the crest.
    return t[size_t((phase - std::floor(phase)) * t.size()) & (t.size() - 1)];
}

struct Voice {
    std::array<float, 6> harmonics; // amplitude of harmonics 1..6
    double attack;                  // seconds
    double decay;                   // seconds to fall to 1/e
};

// Adds one note to `out`, starting at sample `start`.
void addNote(std::vector<float>& out, size_t start, double seconds, double hz, float gain, const Voice& voice)
{
    size_t length = size_t(seconds * SAMPLE_RATE);
    for (size_t i = 0; i < length && start + i < out.size(); ++i) {
        double t = double(i) / SAMPLE_RATE;
        // The rise is linear over the attack, while the decay runs from the first sample on. The
        // release fades the last 10 ms so that the note does not end in a click.
        double envelope = std::min(1.0, t / voice.attack) * std::exp(-t / voice.decay);
        double release = std::min(1.0, double(length - i) / (0.01 * SAMPLE_RATE));
        float sum = 0;
        for (size_t h = 0; h < voice.harmonics.size(); ++h) {
            // A harmonic at or above half the sample rate would fold back as a false lower tone,
            // so it is left out.
            if (voice.harmonics[h] == 0 || hz * double(h + 1) >= SAMPLE_RATE / 2.0)
                continue;
            sum += voice.harmonics[h] * sine(hz * double(h + 1) * t);
        }
        out[start + i] += gain * float(envelope * release) * sum;
    }
}

// Each song tunes its own kit, so that songs at similar tempos do not share
// identical drum sounds.
struct DrumKit {
    // All in Hz. The kick starts at kickLow + kickSweep and sinks towards kickLow: with 50 and 100
    // it starts at 150 Hz and is near 87 Hz after 0.03 s.
    double kickLow, kickSweep, snareTone;
};

void addDrum(std::vector<float>& out, size_t start, int kind, const DrumKit& kit, Random& noise, float gain)
{
    // Each length is over three decay times of its drum, so the sound has faded below 5 % when it
    // is cut off.
    size_t length = size_t((kind == 0 ? 0.25 : kind == 1 ? 0.18 : 0.05) * SAMPLE_RATE);
    double phase = 0;
    float previous = 0;
    for (size_t i = 0; i < length && start + i < out.size(); ++i) {
        double t = double(i) / SAMPLE_RATE;
        float value;
        if (kind == 0) { // kick: a falling sine
            // The phase is summed sample by sample because the frequency keeps changing; frequency
            // times t would give a wrong pitch during the sweep.
            phase += (kit.kickLow + kit.kickSweep * std::exp(-t / 0.03)) / SAMPLE_RATE;
            value = float(std::exp(-t / 0.08)) * sine(phase);
        } else {
            float white = float(noise.unit() * 2.0 - 1.0);
            if (kind == 1) { // snare: noise and a body tone
                value = float(std::exp(-t / 0.05)) * (0.6f * white + 0.4f * sine(kit.snareTone * t));
            } else { // hi-hat: differenced noise, all high frequencies
                value = float(std::exp(-t / 0.015)) * (white - previous) * 0.5f;
                previous = white;
            }
        }
        out[start + i] += gain * value;
    }
}
} // namespace

std::vector<float> DemoSynthesiser::arrangement(uint32_t seed, double seconds, uint32_t instruments)
{
    // With `instruments` 0 this gives the same samples as song does for the same seed and length.
    return music(seed, seconds, instruments);
}

std::vector<float> DemoSynthesiser::music(uint32_t seed, double seconds, uint32_t instruments)
{
    Random random(seed);
    std::vector<float> out(size_t(seconds * SAMPLE_RATE), 0.0f);
    // From 72 to just under 160 beats a minute: a draw of 0.5 gives 116, a beat of about 0.52 s.
    double beat = 60.0 / (72 + 88 * random.unit());
    double swing = 0.25 * random.unit(); // delay of every second sixteenth
    double sixteenth = beat / 4;
    // Any pitch, not only the twelve of the piano: songs in the same key still
    // differ in every partial.
    double root = 36 + 20 * random.unit();
    // A common scale, or now and then one made up from whole and half steps.
    int madeUp[7] = { 0 };
    // Each step is 1 to 3 semitones, so the seventh degree lies 6 to 18 above the root.
    for (int i = 1; i < 7; ++i)
        madeUp[i] = madeUp[i - 1] + 1 + random.below(3);
    const int* scale = random.below(3) == 0 ? madeUp : SCALES[random.below(5)];
    int progression[4];
    for (int& degree : progression)
        degree = random.below(6);
    progression[0] = 0;

    // Draws inside braces are made from left to right, an order the language guarantees, so the
    // voices come out the same everywhere.
    Voice pad { { 0.5f, 0.3f, float(random.unit() * 0.3), 0.1f, 0, 0 }, 0.15, 3.0 };
    Voice bass { { 0.8f, 0.4f, 0.1f, 0, 0, 0 }, 0.01, 0.4 };
    Voice lead { { 0.6f, float(random.unit() * 0.4), 0.3f, float(random.unit() * 0.2), 0.1f, 0.05f },
                 0.01,
                 0.15 + random.unit() * 0.3 };
    std::array<bool, 16> melodyRhythm {}, kickPattern {}, bassPattern {};
    for (int i = 0; i < 16; ++i) {
        melodyRhythm[i] = random.unit() < 0.55;
        kickPattern[i] = (i % 8 == 0) || random.unit() < 0.12;
        bassPattern[i] = (i % 4 == 0) || random.unit() < 0.25;
    }
    std::array<int, 32> phrase {}; // two bars of melody steps, repeated
    int step = 0;
    for (int& p : phrase) {
        // A random walk: each step moves at most two degrees, and the clamp keeps it within -3 to
        // 9.
        step = std::clamp(step + random.below(5) - 2, -3, 9);
        p = step;
    }

    Random noise(seed ^ 0xD1CEu);
    DrumKit kit { 40 + 30 * random.unit(), 60 + 80 * random.unit(), 150 + 120 * random.unit() };
    if (instruments != 0) {
        // Another arrangement: the composition above stays, the sounds change.
        Random other(uint64_t(instruments) << 32 | seed);
        pad = { { float(other.unit() * 0.2), 0.5f, 0.2f, float(other.unit() * 0.4), 0.2f, 0 }, 0.05, 1.5 };
        bass = { { 0.5f, 0.2f, 0.4f, float(other.unit() * 0.3), 0, 0 }, 0.02, 0.25 };
        lead = { { 0.2f, 0.5f, float(other.unit() * 0.3), 0.4f, 0.2f, float(other.unit() * 0.2) },
                 0.03,
                 0.1 + other.unit() * 0.2 };
        kit = { 45 + 30 * other.unit(), 50 + 80 * other.unit(), 180 + 150 * other.unit() };
        noise = Random(uint64_t(instruments) ^ 0xBEEFu);
    }
    auto scaleNote = [&](int degree) -> double {
        // Integer division rounds towards zero, so negative degrees are shifted first to round
        // down: -1 gives octave -1 and index 6, the scale's last note an octave lower; 9 gives
        // octave 1 and index 2.
        int octave = degree >= 0 ? degree / 7 : -((6 - degree) / 7);
        return root + 12 * octave + scale[degree - 7 * octave];
    };
    size_t sixteenths = size_t(seconds / sixteenth);
    for (size_t s = 0; s < sixteenths; ++s) {
        // The position is worked out from the song's start each time, so rounding to whole samples
        // does not add up.
        size_t at = size_t((double(s) + (s % 2 ? swing : 0.0)) * sixteenth * SAMPLE_RATE);
        int bar = int(s / 16), position = int(s % 16);
        int chord = progression[bar % 4];
        if (position == 0) {
            for (int k : { 0, 2, 4 })
                addNote(out, at, 16 * sixteenth, midiToHz(scaleNote(chord + k) + 12), 0.12f, pad);
        }
        if (bassPattern[position])
            addNote(out, at, 2 * sixteenth, midiToHz(scaleNote(chord) - 12), 0.35f, bass);
        // Sections of eight bars: the phrase, the phrase shifted, the phrase again.
        int section = (bar / 8) % 3;
        // The middle section also fills steps 2, 6, 10 and 14, and plays the phrase two degrees
        // higher. Step 2 of bar 9 (section 1, odd bar) reads phrase[18].
        if (melodyRhythm[position] || (section == 1 && position % 4 == 2)) {
            int degree = phrase[(bar % 2) * 16 + position] + (section == 1 ? 2 : 0) + chord % 3;
            addNote(out, at, 2 * sixteenth, midiToHz(scaleNote(degree) + 24), 0.22f, lead);
        }
        if (kickPattern[position])
            addDrum(out, at, 0, kit, noise, 0.6f);
        if (position == 4 || position == 12)
            addDrum(out, at, 1, kit, noise, 0.35f);
        if (position % 2 == 0)
            addDrum(out, at, 2, kit, noise, 0.25f);
    }
    // Overlapping notes can sum past 1, so the loudest sample is brought to 0.8. The peak is taken
    // over the whole buffer, so another length of the same seed can differ in level. Silence is
    // left alone, which avoids a division by zero.
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    if (peak > 0) {
        for (float& v : out)
            v *= 0.8f / peak;
    }
    return out;
}

std::vector<uint8_t> DemoSynthesiser::cover(uint32_t seed)
{
    constexpr int SIZE = 240;
    Random random(seed * 31u + 7u);
    uint8_t top[3], bottom[3];
    for (int c = 0; c < 3; ++c) {
        top[c] = uint8_t(random.below(256));
        bottom[c] = uint8_t(random.below(256));
    }
    std::vector<uint8_t> rgb(size_t(SIZE) * SIZE * 3);
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * SIZE + x) * 3 + c] = uint8_t((top[c] * (SIZE - y) + bottom[c] * y) / SIZE);
        }
    }
    int circles = 3 + random.below(5);
    for (int i = 0; i < circles; ++i) {
        int cx = random.below(SIZE), cy = random.below(SIZE), r = 15 + random.below(70);
        uint8_t colour[3] = { uint8_t(random.below(256)), uint8_t(random.below(256)), uint8_t(random.below(256)) };
        // The box around the circle is clamped to the picture, since a centre may lie near an
        // edge; later circles paint over earlier ones.
        for (int y = std::max(0, cy - r); y < std::min(SIZE, cy + r); ++y) {
            for (int x = std::max(0, cx - r); x < std::min(SIZE, cx + r); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r)
                    continue;
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * SIZE + x) * 3 + c] = colour[c];
            }
        }
    }
    return CoverImage::encode(SIZE, SIZE, rgb, 85);
}

DemoSong DemoSynthesiser::song(uint32_t seed, double seconds)
{
    DemoSong song;
    // Seeds 0 to 255 all get different titles, and from 256 on they repeat. Seed 17 takes
    // adjective 1 and noun (1 + 85) % 16 = 6: Silver Engines.
    song.title = std::string(ADJECTIVES[seed % 16]) + " " + NOUNS[(seed / 16 + seed * 5) % 16];
    // A generator of their own keeps the names apart from the draws in music, so a change there
    // renames nothing.
    Random names(seed * 977u + 3u);
    if (names.below(2) == 0) {
        song.artist = std::string(FIRST_NAMES[names.below(12)]) + " " + LAST_NAMES[names.below(12)];
    } else {
        song.artist = BANDS[names.below(12)];
    }
    song.album = std::string(NOUNS[names.below(16)]) + " & " + NOUNS[names.below(16)];
    song.samples = music(seed, seconds, 0);
    song.cover = cover(seed);
    return song;
}

} // namespace idserver
