#pragma once

#include <mutex>
#include <string>

// What the open editor shows of an instance that changes outside the message thread: the
// link's status (the connect thread reports too), a name taken from the host's track and a
// state the host loaded. Implementations only take note and show it later on the message
// thread.
class EditorDisplay
{
public:
    virtual ~EditorDisplay() = default;
    virtual void set_status_text (const std::string& text) = 0;
    virtual void set_source_name (const std::string& name) = 0;
    // The whole state was replaced; the editor reads it again.
    virtual void show_loaded_state() = 0;
};

// The instance's hold on its open editor, if any. Detaching waits for a call in progress,
// so an editor that detached in its destructor is never called again.
class EditorDisplaySlot
{
public:
    void attach (EditorDisplay* display)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        current = display;
    }

    void detach (EditorDisplay* display)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (current == display)
            current = nullptr;
    }

    bool is_attached() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return current != nullptr;
    }

    template <typename Call>
    void call (Call&& call_display) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (current != nullptr)
            call_display (*current);
    }

private:
    mutable std::mutex mutex;
    EditorDisplay* current = nullptr;
};
