#pragma once
// Hands the engine's information messages to the program's one message-box function.

#include "engine/JobEngine.h"

namespace ui {

class BoxNotifier : public Notifier {
public:
    // Shown with style wxOK only: the toolkit adds its information icon.
    void information(const std::string& message, const std::string& caption) override;
};

}  // namespace ui
