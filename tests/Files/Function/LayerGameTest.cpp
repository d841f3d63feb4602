// The layer built-ins in whole games: the instances a layer holds, found through its elements and
// destroyed with their events while the layer and its other elements stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectGame.h"

namespace {

using objgame::N;
using objgame::S;
using objgame::V;
using Lines = std::vector<std::string>;

// A small scripted game checks how instances on a layer appear as elements and what happens when
// the layer's instances are destroyed. The controller's create event builds the layer, calls the
// built-ins and shows the results, while the other object's events write their own lines. The
// order of those lines is therefore part of what is tested.
class LayerGameTest : public objgame::ObjectGame {};

TEST_F(LayerGameTest, TheInstancesOfALayerAreFoundByElementAndDestroyedWithTheirEvents) {
    auto& ctrl = Add("obj_ctrl");
    // Added second, this object has index 1, the number that the instance_create_layer and
    // instance_number calls below pass.
    auto& thing = Add("obj_thing");
    thing.On(1, 0).Read("i", "id").ShowAll({S("destroy"), V("i")});
    thing.On(12, 0).Say("cleanup");
    ctrl.On(0, 0)
        .Call("", "layer_create", {N(50), S("Crowd")})
        .Call("", "instance_create_layer", {N(0), N(0), S("Crowd"), N(1)})
        .Call("", "instance_create_layer", {N(0), N(0), S("Crowd"), N(1)})
        .Call("", "layer_sprite_create", {S("Crowd"), N(0), N(0), N(0)})
        // Instances stand first, newest first, then the sprite.
        .Call("els", "layer_get_all_elements", {S("Crowd")})
        .Call("e", "array_get", {V("els"), N(0)})
        .Call("r", "layer_instance_get_instance", {V("e")})
        .Call("e", "array_get", {V("els"), N(2)})
        .Call("s", "layer_instance_get_instance", {V("e")})
        .Call("t", "layer_instance_get_instance", {N(99999)})
        .ShowAll({V("r"), V("s"), V("t")})
        .Call("", "layer_destroy_instances", {S("Crowd")})
        .Call("x", "layer_exists", {S("Crowd")})
        .Call("n", "instance_number", {N(1)})
        .Call("els", "layer_get_all_elements", {S("Crowd")})
        .Call("c", "array_length", {V("els")})
        .ShowAll({S("after"), V("x"), V("n"), V("c")})
        .Call("r", "layer_destroy_instances", {S("Nowhere")})
        .ShowAll({S("missing"), V("r")});
    // Element 0 is the newest instance, 100004; the sprite element and the unknown id both give
    // -4. Destruction follows the same newest-first order, with each instance's cleanup straight
    // after its destroy event. The line "after 1 0 1" means the layer exists, no instances remain,
    // and one element, the sprite, is left.
    EXPECT_EQ(Run(), (Lines{"> ref instance 100004 -4 -4", "> destroy ref instance 100004", "> cleanup",
                            "> destroy ref instance 100003", "> cleanup", "> after 1 0 1", "> missing -1"}));
    EXPECT_TRUE(last.Logged("layer_destroy_instances() - can't find specified layer"));
}

}  // namespace
