// The plug-in's own records: the renderer address and the state saved in the host project.
include "zorvane.thrift"

namespace cpp kx.model.zorvaneplug

struct End_point {
  1: string host = "127.0.0.1",
  2: i32 port = 1528
}

struct Plugin_state {
  1: End_point end_point,
  2: zorvane.Source source,
  3: bool hide_other_sources = false,
  4: string filter = "",
  5: bool use_automatic_height = true,
  6: bool use_polar_coordinates = false
}
