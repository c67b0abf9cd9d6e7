/*******************************************************************************
 BEGIN_JUCE_MODULE_DECLARATION

  ID:                 sentry_juce
  vendor:             KESTREL.xenon
  version:            2.1.2371
  name:               Crash reporter
  description:        Log file, crash-report scope, minidump upload and feedback page of a deliverable.
  license:            GPLv3
  minimumCppStandard: 17

  dependencies:       juce_core juce_events juce_data_structures juce_gui_basics juce_audio_processors

 END_JUCE_MODULE_DECLARATION

*******************************************************************************/

#pragma once
#define SENTRY_JUCE_H_INCLUDED

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "crash/AltSignalStack.h"
#include "crash/ExceptionHandler.h"
#include "crash/ModuleFilter.h"
#include "model/SentryDsn.h"
#include "model/SentryModules.h"
#include "model/SentryScope.h"

#include "BoundedRequest.h"
#include "FeedbackPage.h"
#include "Sentry.h"
#include "SystemContext.h"
