#pragma once
// A console reporter that also keeps each benchmark's median real time, so
// that a benchmark can print its ratio against a baseline of the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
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

}  // namespace sonavik::bench
