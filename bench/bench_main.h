#pragma once
// A main for benchmarks of widgets and devices: GStreamer, a QApplication on
// the offscreen platform (unless another is chosen), then Google Benchmark.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QApplication>

#define SONAVIK_BENCHMARK_MAIN()                              \
    int main(int argc, char** argv) {                         \
        gst_init(&argc, &argv);                               \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) { \
            qputenv("QT_QPA_PLATFORM", "offscreen");          \
        }                                                     \
        QApplication app(argc, argv);                         \
        benchmark::Initialize(&argc, argv);                   \
        benchmark::RunSpecifiedBenchmarks();                  \
        benchmark::Shutdown();                                \
        return 0;                                             \
    }
