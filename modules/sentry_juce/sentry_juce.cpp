#ifdef SENTRY_JUCE_H_INCLUDED
    // This file is compiled on its own: it must not follow other headers.
    #error "Incorrect use of JUCE cpp file"
#endif

#include "sentry_juce.h"

// Texts from outside (answers, exception texts, the environment) become valid UTF-8 first.
#include <Model/ExternalText.h>

#include "model/SentryDsn.cpp"
#include "model/SentryModules.cpp"
#include "model/SentryScope.cpp"

#include "BoundedRequest.cpp"
#include "FeedbackPage.cpp"
#include "Sentry.cpp"
#include "SystemContext.cpp"
