/*
 * Sets up and drives one VST3 plug-in the way a host does. The constructor creates and initialises
 * the component, then the controller class that the component names. It connects the two through
 * their connection points, installs the host's component handler and reads each parameter's id and
 * title once. States are saved from the component and loaded into the component and then the
 * controller. Parameters are addressed by index into the lists read at construction, and the
 * editor view is attached to the host's window through a frame. Teardown runs in reverse order:
 * view, controller, then component.
 */
#include "Vst3PluginInstance.h"

#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <cstring>

namespace zorv::test
{
using namespace Steinberg;

namespace
{
// Returns the interface carrying the reference queryInterface added, or null; the caller owns that
// reference.
template <typename Interface>
Interface* query (FUnknown* object)
{
    void* found = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (found);
}

// The pointer is nulled after the release, so repeated calls on the same member do nothing.
template <typename Interface>
void release (Interface*& object)
{
    if (object != nullptr)
        object->release();
    object = nullptr;
}

// A host's stream over a state that tells its size and hands it out in parts.
class PartedStream : public IBStream, public ISizeableStream
{
public:
    // Only a reference to the bytes is held, so they must outlive the stream. A part size of 1
    // hands them out one byte per read.
    PartedStream (const std::vector<char>& bytes, int part_size) : bytes (bytes), part_size (part_size) {}
    virtual ~PartedStream() = default;

    tresult PLUGIN_API read (void* buffer, int32 count, int32* read_count) override
    {
        const auto left = static_cast<int64> (bytes.size()) - position;
        // taken is the least of the count asked for, the part size and the bytes left, and never
        // below 0. For example, 100 asked, part 16 and 10 left gives 10. At the end a read gives 0
        // with kResultOk, which is how a reader detects the end.
        const auto taken = static_cast<int32> (std::max<int64> (0, std::min<int64> ({ count, part_size, left })));
        if (taken > 0)
            std::memcpy (buffer, bytes.data() + position, static_cast<std::size_t> (taken));
        position += taken;
        if (read_count != nullptr)
            *read_count = taken;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64> (bytes.size());
        // Targets outside [0, size] are refused and leave the position unchanged; seeking to
        // exactly the size is allowed.
        if (base + offset < 0 || base + offset > static_cast<int64> (bytes.size()))
            return kInvalidArgument;
        position = base + offset;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = static_cast<int64> (bytes.size());
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

    tresult PLUGIN_API queryInterface (const TUID interface_id, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interface_id, FUnknown::iid) ||
            FUnknownPrivate::iidEqual (interface_id, IBStream::iid))
            *object = static_cast<IBStream*> (this);
        else if (FUnknownPrivate::iidEqual (interface_id, ISizeableStream::iid))
            *object = static_cast<ISizeableStream*> (this);
        else
            *object = nullptr;
        return *object != nullptr ? kResultOk : kNoInterface;
    }
    // Lives on the loading host's stack for the whole call.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    const std::vector<char>& bytes;
    const int64 part_size;
    int64 position = 0;
};

// Parameter titles are plain ASCII here.
std::string to_ascii (const Vst::String128 text)
{
    std::string result;
    // Stops at the first 0 or after 128 units. Any unit above 127 becomes '?', so a title passed
    // to find_parameter must use '?' for such characters.
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        result.push_back (text[i] < 128 ? static_cast<char> (text[i]) : '?');
    return result;
}
} // namespace

Vst3PluginInstance::Vst3PluginInstance (Vst3PluginModule& module, Vst::IComponentHandler* handler)
{
    // The factory's reference is dropped right after query takes its own, so component holds
    // exactly one reference.
    auto* effect = module.create_effect (Vst::IComponent::iid);
    component = query<Vst::IComponent> (effect);
    release (effect);
    // Any failure returns early and leaves created() false; the destructor still undoes whatever
    // step was reached.
    if (component == nullptr || component->initialize (static_cast<Vst::IHostApplication*> (&module)) != kResultOk)
        return;

    TUID controller_class {};
    if (component->getControllerClassId (controller_class) != kResultOk)
        return;
    // The controller is a separate class named by the component and is created through the same
    // module.
    auto* created_controller = module.create (controller_class, Vst::IEditController::iid);
    controller = query<Vst::IEditController> (created_controller);
    release (created_controller);
    if (controller == nullptr || controller->initialize (static_cast<Vst::IHostApplication*> (&module)) != kResultOk)
        return;

    component_connection = query<Vst::IConnectionPoint> (component);
    controller_connection = query<Vst::IConnectionPoint> (controller);
    // Both sides must offer IConnectionPoint; otherwise they are left unconnected.
    if (component_connection != nullptr && controller_connection != nullptr)
    {
        component_connection->connect (controller_connection);
        controller_connection->connect (component_connection);
    }
    controller->setComponentHandler (handler);

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        // info starts zeroed, and getParameterInfo's result is not checked. Index i of
        // parameter_ids matches the controller's index i as counted here.
        Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);
        parameter_ids.push_back (info.id);
        parameter_titles.push_back (to_ascii (info.title));
    }
}

// The handler is cleared only on a controller that is still live. It is cleared before
// terminate_controller disconnects and terminates the controller.
Vst3PluginInstance::~Vst3PluginInstance()
{
    remove_view();
    if (controller != nullptr && ! controller_terminated)
        controller->setComponentHandler (nullptr);
    release_controller();
    if (component != nullptr)
        component->terminate();
    release (component_connection);
    release (component);
}

std::vector<char> Vst3PluginInstance::save_state()
{
    MemoryStream stream;
    // An empty vector means there is no component or getState failed.
    if (component == nullptr || component->getState (&stream) != kResultOk)
        return {};
    return { stream.getData(), stream.getData() + stream.getSize() };
}

bool Vst3PluginInstance::load_state (const std::vector<char>& state, int part_size)
{
    // The copy gives both streams mutable bytes to wrap.
    auto bytes = state;
    MemoryStream memory (bytes.data(), static_cast<TSize> (bytes.size()));
    PartedStream parted (bytes, part_size);
    // Only one of the two streams is used: the parted one when part_size is above 0, otherwise the
    // whole-buffer one.
    IBStream& stream = part_size > 0 ? static_cast<IBStream&> (parted) : memory;
    if (component == nullptr || component->setState (&stream) != kResultOk)
        return false;
    // The stream is rewound so the controller reads the same block from its first byte.
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    // Ardour 7.3 reads the parameters back after a load only when the controller answers
    // that it took the state; so does this host.
    return controller->setComponentState (&stream) == kResultOk;
}

int Vst3PluginInstance::find_parameter (const std::string& title) const
{
    // The first match wins, so a duplicate title finds its lowest index.
    for (std::size_t i = 0; i < parameter_titles.size(); ++i)
        if (parameter_titles[i] == title)
            return static_cast<int> (i);
    return -1;
}

void Vst3PluginInstance::set_parameter (int index, double normalised)
{
    // parameter_id uses at(), which throws for an index outside the parameters read at
    // construction.
    controller->setParamNormalized (parameter_id (index), normalised);
}

double Vst3PluginInstance::parameter (int index) const
{
    return controller->getParamNormalized (parameter_id (index));
}

void Vst3PluginInstance::set_component_handler (Vst::IComponentHandler* handler)
{
    controller->setComponentHandler (handler);
}

void Vst3PluginInstance::terminate_controller()
{
    // The flag makes this run once, so release_controller and the destructor neither terminate
    // twice nor clear the handler on a terminated controller.
    if (controller == nullptr || controller_terminated)
        return;
    if (component_connection != nullptr && controller_connection != nullptr)
    {
        component_connection->disconnect (controller_connection);
        controller_connection->disconnect (component_connection);
    }
    controller->terminate();
    controller_terminated = true;
}

void Vst3PluginInstance::release_controller()
{
    // After this both controller-side pointers are null.
    terminate_controller();
    release (controller_connection);
    release (controller);
}

bool Vst3PluginInstance::attach_view (IPlugFrame& frame, void* parent_window)
{
    // Any earlier view is removed first, so at most one view is held. The frame is set before
    // attached, because the view reaches the host's run loop through it.
    remove_view();
    view = controller->createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return false;
    view->setFrame (&frame);
    return view->attached (parent_window, kPlatformTypeX11EmbedWindowID) == kResultOk;
}

void Vst3PluginInstance::remove_view()
{
    if (view == nullptr)
        return;
    // The view is detached while it still has its frame, then the frame is cleared and the
    // reference dropped.
    view->removed();
    view->setFrame (nullptr);
    release (view);
}
} // namespace zorv::test
