// The scene shared with the renderer: records and the three one-way services.
namespace cpp kx.model.zorvane

enum Speaker_type {
  SPEAKER = 0,
  SUB = 1,
  DIRECT = 2
}

enum Render_mode {
  BCAP = 0,
  HRTF = 2,
  HRTF_INTERNAL_BCAP = 3
}

enum Channel_claim_result {
  ERROR_CHANNEL_ALREADY_TAKEN = 0,
  SUCCESS_CHANNEL_CLAIMED = 1
}

struct Position {
  1: double x,
  2: double y,
  3: double z
}

struct Colour {
  1: double red = 1.0,
  2: double green = 1.0,
  3: double blue = 1.0
}

// Field id 9 is left free on purpose: it was never used by Source.
struct Source {
  1: string name,
  2: Position position,
  3: i32 channel = -1,
  4: Colour colour,
  5: double gain = 1.0,
  6: double lfe = 0.0,
  7: double volume_attenuation = 0.0,
  8: double presence_attenuation = 0.0,
  10: i32 direct_output_channel = -1
}

struct CompactPosition {
  1: optional i16 x,
  2: optional i16 y,
  3: optional i16 z
}

struct SourceDiff {
  1: optional string name,
  2: optional CompactPosition position,
  3: optional i16 channel,
  4: optional i32 colour,
  5: optional i16 gain,
  6: optional i16 lfe,
  7: optional i16 volume_attenuation,
  8: optional i16 presence_attenuation,
  9: required i16 source_index = -1,
  10: optional i16 direct_output_channel,
  11: optional Position full_position
}

service SceneEditorService {
  oneway void drag_begin(1: i32 channel),
  oneway void source_dragged(1: i32 channel, 2: Position new_position),
  oneway void drag_end(1: i32 channel)
}

service ZorvaneRenderer extends SceneEditorService {
  oneway void apply_source_diff(1: SourceDiff diff),
  oneway void set_source_subscribe_to_scene_updates(1: bool subscribe_to_scene_updates)
}

service ZorvanePlugin extends SceneEditorService {
  oneway void post_error(1: string message),
  oneway void post_set_source_channel_result(1: i32 result),
  oneway void post_source_states(1: list<Source> sources),
  oneway void apply_source_diff(1: SourceDiff diff)
}
