#pragma once
// A console reporter that also keeps each benchmark's median real time, so
// that a benchmark can print its ratio against a baseline of the same run,
// and the start of such a run with its default flags.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik::bench {

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) {
                m_medians[run.benchmark_name().substr(0, run.benchmark_name().find("_median"))] =
                    run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    double median(const std::string& prefix) const {
        for (const auto& [name, time] : m_medians) {
            if (name.rfind(prefix, 0) == 0) {
                return time;
            }
        }
        return 0;
    }

  private:
    std::map<std::string, double> m_medians;
};

// Google Benchmark's flags from the command line, and each of `defaults` (a
// whole flag such as "--benchmark_repetitions=9") that the command line does
// not give. False when an argument is not understood (it is reported).
inline bool initializeBenchmark(int argc, char** argv, const std::vector<std::string>& defaults) {
    static std::vector<std::string> added;  // the flags must outlive the parse
    for (const std::string& flag : defaults) {
        const std::string_view name = std::string_view(flag).substr(0, flag.find('='));
        if (std::none_of(argv + 1, argv + argc, [&](const char* given) {
                return std::string_view(given).starts_with(name);
            })) {
            added.push_back(flag);
        }
    }
    std::vector<char*> args(argv, argv + argc);
    for (std::string& flag : added) {
        args.push_back(flag.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace sonavik::bench
