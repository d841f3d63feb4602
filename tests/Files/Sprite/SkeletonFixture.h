// A small skeleton for the skeleton tests: a root bone with a 16 x 16 body, an arm bone 20 to the
// right with an 8 x 8 arm, a 16 x 16 bounding box round the root, two skins and two animations.
//   raise: the arm turns from 0 to 90 degrees over 1 s; the event "hit" (int 3) is keyed at 0.5 s.
//   walk:  the arm moves from x 0 to 10 over 1 s; its slot empties at 0.5 s; the body slot goes
//          in front of the box slot at 0.25 s.
#pragma once

#include <string>

namespace skeletontest {

inline const std::string kJson = R"({
  "skeleton": {"spine": "4.1.24"},
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 20, "length": 10}],
  "slots": [{"name": "body", "bone": "root", "attachment": "body"},
            {"name": "arm", "bone": "arm", "attachment": "arm"},
            {"name": "hit", "bone": "root", "attachment": "box"}],
  "events": {"hit": {"int": 3, "string": "pow"}},
  "skins": [
    {"name": "default", "attachments": {
      "body": {"body": {"width": 16, "height": 16}},
      "arm": {"arm": {"width": 8, "height": 8}},
      "hit": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [-8, -8, 8, -8, 8, 8, -8, 8]}}}},
    {"name": "big", "attachments": {
      "arm": {"arm": {"width": 16, "height": 16}, "arm2": {"path": "arm", "width": 4, "height": 4}}}}
  ],
  "animations": {
    "raise": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 90}]}},
              "events": [{"time": 0.5, "name": "hit"}]},
    "walk": {"bones": {"arm": {"translate": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 10, "y": 0}]}},
             "slots": {"arm": {"attachment": [{"time": 0.5, "name": null}]}},
             "drawOrder": [{"time": 0.25, "offsets": [{"slot": "body", "offset": 1}]}]}
  }
})";

// One 32 x 16 page: the body's region on its left half, the arm's in the top left of its right.
inline const std::string kAtlas =
    "page.png\n"
    "size: 32, 16\n"
    "format: RGBA8888\n"
    "filter: Nearest, Nearest\n"
    "body\n"
    "bounds: 0, 0, 16, 16\n"
    "arm\n"
    "bounds: 16, 0, 8, 8\n";

}  // namespace skeletontest
