/*
 * Supplies a ready-made main() as a macro, for a benchmark program to expand once at file scope.
 */
#pragma once

// main() of a benchmark whose code needs a Qt application object (SQL drivers, events).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

// The application object is created first and outlives the runs, so Qt code inside a benchmark
// finds it. Initialize comes before the run because it takes the library's own flags out of argc
// and argv.
#define TAGMILL_QT_BENCHMARK_MAIN()                                                                                    \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QCoreApplication app(argc, argv);                                                                              \
        benchmark::Initialize(&argc, argv);                                                                            \
        benchmark::RunSpecifiedBenchmarks();                                                                           \
        benchmark::Shutdown();                                                                                         \
        return 0;                                                                                                      \
    }
