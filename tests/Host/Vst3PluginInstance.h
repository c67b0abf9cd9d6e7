#pragma once

#include "Vst3PluginModule.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <string>
#include <vector>

namespace zorv::test
{
// One plug-in instance as a host of its own sets it up: component and edit controller
// created from the module, initialised, connected directly to each other, and the host's
// component handler installed. All calls come from the thread that made the instance, which
// stands for the host's GUI thread.
class Vst3PluginInstance
{
public:
    Vst3PluginInstance (Vst3PluginModule& module, Steinberg::Vst::IComponentHandler* handler);
    ~Vst3PluginInstance();

    bool created() const { return component != nullptr && controller != nullptr; }

    // The component's state, as a host saves it in its project or a preset.
    std::vector<char> save_state();

    // What a host does to load a state or preset: the component takes it, then the controller.
    // With a part size, the host's stream tells its size and hands out at most that many bytes
    // a read, as some hosts' streams do. True when both took it.
    bool load_state (const std::vector<char>& state, int part_size = 0);

    // A parameter's index by its title; -1 when there is none.
    int find_parameter (const std::string& title) const;
    Steinberg::Vst::ParamID parameter_id (int index) const
    {
        return parameter_ids.at (static_cast<std::size_t> (index));
    }
    void set_parameter (int index, double normalised);
    double parameter (int index) const;

    Steinberg::Vst::IEditController& edit_controller() const { return *controller; }

    void set_component_handler (Steinberg::Vst::IComponentHandler* handler);
    // The host closing the controller: terminated, then also released. The component stays.
    void terminate_controller();
    void release_controller();

    // The plug-in's editor view in the host's window, which also hands it the host's run loop.
    bool attach_view (Steinberg::IPlugFrame& frame, void* parent_window);
    void remove_view();

private:
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* component_connection = nullptr;
    Steinberg::Vst::IConnectionPoint* controller_connection = nullptr;
    Steinberg::IPlugView* view = nullptr;
    bool controller_terminated = false;
    std::vector<Steinberg::Vst::ParamID> parameter_ids;
    std::vector<std::string> parameter_titles;

    Vst3PluginInstance (const Vst3PluginInstance&) = delete;
    Vst3PluginInstance& operator= (const Vst3PluginInstance&) = delete;
};
} // namespace zorv::test
