// The findings of the lines printed while a capture lives: the capture is
// the findings path's recorder from its construction to its destruction.
#pragma once

#include "util.h"

#include <string>
#include <vector>

namespace tsup {

struct findings_capture : finding_recorder {
    std::vector<finding> seen;

    findings_capture() { findings_set_recorder(this); }
    ~findings_capture() override { findings_set_recorder(nullptr); }
    findings_capture(const findings_capture&) = delete;
    findings_capture& operator=(const findings_capture&) = delete;

    void record(const finding& f) override { seen.push_back(f); }
};

}  // namespace tsup
