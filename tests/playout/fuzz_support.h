#pragma once
// Mutate: the mutations of the fuzz tests (bit flips, byte changes,
// insertions, deletions, cuts, repeats and splices of a seed input), from a
// fixed-seed generator: a fixed first set of inputs, then more for a while.
#include <QByteArray>

#include <chrono>
#include <functional>
#include <random>
#include <vector>

namespace kelvoro::test {

// Calls check with mutated copies of the seeds: the first minRuns inputs
// however long they take (the same ones on every machine, so a failure
// reproduces), then more until budget has passed; returns the number tried.
inline long RunMutations(const std::vector<QByteArray>& seeds, std::chrono::milliseconds budget,
                         const std::function<void(const QByteArray&)>& check, long minRuns = 1000)
{
    std::mt19937 rng(20260105);
    auto below = [&rng](std::size_t n) { return n ? std::size_t(rng() % n) : 0; };
    const auto end = std::chrono::steady_clock::now() + budget;
    long runs = 0;
    while (runs < minRuns || std::chrono::steady_clock::now() < end) {
        QByteArray data = seeds[below(seeds.size())];
        const int rounds = 1 + int(below(8));
        for (int r = 0; r < rounds; ++r) {
            const std::size_t at = below(std::size_t(data.size()) + 1);
            switch (below(7)) {
            case 0:
                if (!data.isEmpty())
                    data[qsizetype(at % data.size())] ^= char(1 << below(8));
                break;
            case 1:
                if (!data.isEmpty())
                    data[qsizetype(at % data.size())] = char(rng());
                break;
            case 2:
                data.insert(qsizetype(at), char(rng()));
                break;
            case 3:
                data.remove(qsizetype(at), qsizetype(1 + below(16)));
                break;
            case 4:
                data.truncate(qsizetype(at));
                break;
            case 5: {
                const qsizetype from = qsizetype(below(std::size_t(data.size()) + 1));
                data.insert(qsizetype(at), data.mid(from, qsizetype(1 + below(64))).repeated(int(1 + below(4))));
                break;
            }
            default: {
                const QByteArray& other = seeds[below(seeds.size())];
                data = data.left(qsizetype(at)) + other.mid(qsizetype(below(std::size_t(other.size()) + 1)));
                break;
            }
            }
        }
        check(data);
        ++runs;
    }
    return runs;
}

} // namespace kelvoro::test
