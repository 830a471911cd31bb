#include "ostinel/TransportInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace ostinel {
namespace {

// Bar length of a metre; the caller decides what a non-positive length means.
double metreBarLength(int32_t numerator, int32_t denominator)
{
    return denominator < 1 ? 4.0 : double(numerator) * 4.0 / double(denominator);
}

// Quarter notes from position to the next bar line: 0 at the bar start, else folded into
// (0, barLength] from above and [0, barLength) from below. A non-positive or unusable
// bar length folds with 4 quarters, so the result stays bounded.
double quartersToNextBar(double position, double barStart, double barLength)
{
    if (position == barStart) {
        return 0.0;
    }
    const double length = (barLength > 0.0 && std::isfinite(barLength)) ? barLength : 4.0;
    double r = barStart + length - position;
    if (!std::isfinite(r)) {
        return 0.0;
    }
    if (r < 0.0) {
        r = std::fmod(r, length);
        if (r < 0.0) {
            r += length;
        }
    } else if (r > length) {
        r = std::fmod(r, length);
        if (r == 0.0) {
            r = length;
        }
    }
    return r;
}

// quarters at tempo and rate as whole samples, truncated toward zero, never negative and
// never beyond what the record's 32-bit field (or an int64) can hold.
int64_t quartersToSamples(double quarters, double tempo, double sampleRate, double limit)
{
    if (!(tempo > 0.0) || !(sampleRate > 0.0)) {
        return 0;
    }
    const double samples = sampleRate * quarters / (tempo / 60.0);
    if (!(samples > 0.0)) {
        return 0;
    }
    return samples >= limit ? int64_t(limit) : int64_t(samples);
}

constexpr double kInt64Limit = 9.2e18;

}  // namespace

int32_t TransportInfo::validate()
{
    if (!playing) {
        return 0;
    }
    // NaN fails every comparison; the negated forms treat it as out of range.
    if (!(sampleRate > 0.0)) {
        return 1;
    }
    if (!(tempo > 0.0)) {
        return 3;
    }
    if (numerator <= 0) {
        return 5;
    }
    if (denominator <= 0) {
        return 6;
    }
    if (barStart > ppqPosition) {
        return 7;
    }
    if (ppqPosition > barStart + barLength) {
        return 0;
    }
    if (loopActive) {
        if (loopEnd < 0.0) {
            return 9;
        }
        if (loopStart < 0.0) {
            return 10;
        }
        if (loopEnd < loopStart || ppqPosition > loopEnd || ppqPosition + blockLength < loopStart) {
            loopActive = 0;
        }
    }
    return 0;
}

bool TransportInfo::update(int16_t frames, int32_t unused, std::string* log, uint32_t flags, double rate)
{
    (void)unused;
    barLength = metreBarLength(numerator, denominator);
    blockSize = frames;
    sampleRate = rate;

    const int32_t code = validate();
    if (code != 0) {
        if (log != nullptr && (flags & 1u) == 0) {
            dump(code, log);
        }
        return false;
    }

    const double r = quartersToNextBar(ppqPosition, barStart, barLength);
    samplesToNextBar =
        int32_t(quartersToSamples(r, tempo, sampleRate, double(std::numeric_limits<int32_t>::max())));
    blockLength = (sampleRate > 0.0) ? tempo / 60.0 / sampleRate * double(frames) : 0.0;
    barLineInBlock = (ppqPosition == barStart) || (ppqPosition + blockLength > barStart + barLength);
    if (loopActive) {
        loopPointInBlock = (ppqPosition == loopStart) ? 1 : (ppqPosition + blockLength > loopEnd);
    } else {
        loopPointInBlock = 0;
    }
    return true;
}

bool TransportInfo::dump(int32_t code, std::string* out)
{
    const char* format = "%2d ppq:%10f L:%10f D:%12f bar:%6f (%d/%d) bpm:%6f play:%d loop:%d diff:%d sr:%f "
                         "sl:%5d sp:%f ls:%f le:%f";
    const auto print = [&](char* buffer, size_t size) {
        return std::snprintf(buffer, size, format, int(code), ppqPosition, blockLength,
                             ppqPosition - previousPosition, barStart, int(numerator), int(denominator), tempo,
                             int(playing), int(loopActive), int(difference), sampleRate, int(blockSize),
                             songPositionSamples, loopStart, loopEnd);
    };
    if (out != nullptr) {
        // A double in %f can be hundreds of characters long: measure first.
        const int length = print(nullptr, 0);
        std::vector<char> text(length > 0 ? size_t(length) + 1 : 1, '\0');
        if (length > 0) {
            print(text.data(), text.size());
        }
        out->assign(text.data());
    }
    previousPosition = ppqPosition;
    return code == 0;
}

int64_t TransportInfo::samplesToNextBarOf(double tempo, double position, double barStart, int32_t numerator,
                                          int32_t denominator, double sampleRate)
{
    const double length = metreBarLength(numerator, denominator);
    const double r = quartersToNextBar(position, barStart, length);
    return quartersToSamples(r, tempo, sampleRate, kInt64Limit);
}

int64_t TransportInfo::samplesToNextBeat(double tempo, double position, double barStart, int32_t numerator,
                                         int32_t denominator, double sampleRate)
{
    double length = metreBarLength(numerator, denominator);
    if (!(length > 0.0) || !std::isfinite(length)) {
        length = 4.0;
    }
    const double nextBar = barStart + length;
    const double target = std::min(std::ceil(position), nextBar);
    return quartersToSamples(target - position, tempo, sampleRate, kInt64Limit);
}

}  // namespace ostinel
