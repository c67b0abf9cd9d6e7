#pragma once

#include "Support/TestableProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <thread>

namespace zorv::test
{
// Stands for a host: counts the parameter notifications of a processor, and those that came
// while its state lock was held.
struct NotificationCounter : juce::AudioProcessorListener
{
    explicit NotificationCounter (TestableProcessor& processor_to_watch) : processor (processor_to_watch)
    {
        processor.addListener (this);
    }
    ~NotificationCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++counts[index];
        // Hosts act on a notification at once, on the caller's thread (a VST2 host's automation
        // callback); another thread of theirs must still be able to reach the state meanwhile.
        std::thread other_host_thread (
            [this]
            {
                if (! processor.scene.can_write_at_once())
                    ++under_state_lock;
            });
        other_host_thread.join();
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    int count (const char* id) const
    {
        const auto& parameters = processor.getParameters();
        for (int index = 0; index < parameters.size(); ++index)
            if (auto* with_id = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[index]))
                if (with_id->paramID == id)
                    return counts.count (index) ? counts.at (index) : 0;
        return -1;
    }

    int total() const
    {
        int sum = 0;
        for (const auto& [index, count] : counts)
            sum += count;
        return sum;
    }

    TestableProcessor& processor;
    std::map<int, int> counts;
    int under_state_lock = 0;
};
} // namespace zorv::test
