#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Before JUCE or any test looks up a user folder.
    zorv::test::isolate_home_folder();

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce_initialiser;
    return RUN_ALL_TESTS();
}
