// Times what the property-name dictionary adds to start-up: the three stages that fill the
// application object's two lists, each run on a fresh application object.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) runs = 1;
    std::vector<double> ms;
    size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        {
            CRavelstoneApp app;  // stage 1
            app.AddPropertyNameStage(2);
            app.AddPropertyNameStage(3);
            rows = app.m_listPropIds.size();
            auto filled = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(filled - start).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("rows %zu, runs %d: fill min %.3f ms, median %.3f ms, max %.3f ms\n", rows, runs, ms.front(),
                ms[ms.size() / 2], ms.back());
    return rows == 4737 ? 0 : 1;
}
