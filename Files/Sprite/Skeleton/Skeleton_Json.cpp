/*
 * Turns the JSON text of a skeleton into a SkeletonData. ReadSkeletonJson checks its arguments,
 * has json-c parse the text, then lets a JsonReader walk the tree and fill the output in place.
 * The sections are read in an order that lets names be turned into indices at once: slots look up
 * bones, skins look up both, and animations look up bones, slots and events. Bad input ends in
 * Fault, which leaves the reader as a JsonFault; the entry point catches it, empties the output
 * and hands back the message. Limits on attachments and keys are counted over the whole document
 * rather than per list.
 */
#include "Files/Sprite/Skeleton/Skeleton_Json.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Sprite/Skeleton/Skeleton_JsonRead.h"

namespace skel {

namespace {

using namespace jsonread;

// Holds the one reference to the parsed tree and drops it on every way out of ReadSkeletonJson,
// also when the reader throws. The json_object pointers used by the reader are borrowed from this
// tree, so they must not outlive it.
struct JsonDoc {
    json_object* root = nullptr;
    ~JsonDoc() {
        if (root != nullptr) json_object_put(root);
    }
};

// The forms of colour keys: the light colour under `light` (none for alpha alone, keyed as a
// number under "value"), maybe a dark one, and the slot channels their values go to, in order.
struct ColourKeys {
    const char* timeline;
    const char* light;
    bool withAlpha, dark;
    int channelCount;
    // Indices into the order light r, g, b, a, dark r, g, b. Only the first channelCount entries
    // count; the rest are zeros from the initialiser and do not mean channel 0.
    int8_t channels[kColourChannels];
};

// Returns a pointer into the static table, so it stays valid for good, or null for a name that is
// not a colour timeline. ReadSlotTimelines uses that null to pass over other kinds of keys.
const ColourKeys* FindColourKeys(const char* name) {
    static const ColourKeys kForms[] = {
        {"color", "color", true, false, 4, {0, 1, 2, 3}},
        {"rgba", "color", true, false, 4, {0, 1, 2, 3}},
        {"rgb", "color", false, false, 3, {0, 1, 2}},
        {"alpha", nullptr, true, false, 1, {3}},
        {"twoColor", "light", true, true, 7, {0, 1, 2, 3, 4, 5, 6}},
        {"rgba2", "light", true, true, 7, {0, 1, 2, 3, 4, 5, 6}},
        {"rgb2", "light", false, true, 6, {0, 1, 2, 4, 5, 6}},
    };
    for (const ColourKeys& f : kForms)
        if (std::strcmp(name, f.timeline) == 0) return &f;
    return nullptr;
}

// One colour key's channel values, in the form's order.
void ReadColourValues(json_object* k, const ColourKeys& form, float* values) {
    // Alpha alone has no colour string to parse, so its number is clamped by hand: 1.4 becomes 1
    // and -0.2 becomes 0.
    if (form.light == nullptr) {
        values[0] = std::clamp(Number(k, "value", 0), 0.0f, 1.0f);
        return;
    }
    // The fallback is opaque white, with as many digits as the form calls for: eight with alpha,
    // six without.
    const Colour light = ParseColour(String(k, form.light, form.withAlpha ? "ffffffff" : "ffffff"), form.withAlpha);
    // The empty Colour is never picked from below, because channels 4 to 6 are listed only in
    // forms that have a dark colour.
    const Colour dark = form.dark ? ParseColour(String(k, "dark", "000000"), false) : Colour{};
    const float all[kColourChannels] = {light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b};
    // Packs the form's channels together. For "rgb2" the value at i = 3 comes from all[4], the
    // dark red, so the light alpha at index 3 is skipped.
    for (int i = 0; i < form.channelCount; ++i) values[i] = all[form.channels[i]];
}

// Matches the exact spelling. A missing setting never reaches the Fault, since the caller passes
// "normal" for it; nothing is returned after the Fault because it throws.
TransformMode ParseTransformMode(const std::string& s) {
    static const std::pair<const char*, TransformMode> kModes[] = {
        {"normal", TransformMode::Normal},
        {"onlyTranslation", TransformMode::OnlyTranslation},
        {"noRotationOrReflection", TransformMode::NoRotationOrReflection},
        {"noScale", TransformMode::NoScale},
        {"noScaleOrReflection", TransformMode::NoScaleOrReflection},
    };
    for (const auto& m : kModes)
        if (s == m.first) return m.second;
    Fault("unknown bone transform \"" + s + "\"");
}

// As with the transform modes, an unknown word is refused rather than treated as normal.
BlendMode ParseBlendMode(const std::string& s) {
    if (s == "normal") return BlendMode::Normal;
    if (s == "additive") return BlendMode::Additive;
    if (s == "multiply") return BlendMode::Multiply;
    if (s == "screen") return BlendMode::Screen;
    Fault("unknown blend mode \"" + s + "\"");
}

// Reads one document into one SkeletonData. The key and attachment totals and the list of linked
// meshes build up during Read, so each document needs a reader of its own and an output that
// starts out empty.
class JsonReader {
public:
    JsonReader(const Atlas* atlas, float scale, SkeletonData& out) : atlas_(atlas), scale_(scale), out_(out) {}

    void Read(json_object* root) {
        // This test comes first because the steps below look up members by name, which only an
        // object has.
        if (!json_object_is_type(root, json_type_object)) Fault("the text is not a JSON object");
        if (json_object* s = ObjectOf(root, "skeleton")) ReadHeader(s);
        ReadBones(root);
        ReadSlots(root);
        ReadConstraints(root, scale_, out_);
        ReadEvents(root);
        ReadSkins(root);
        // Waits until all skins are read, because a linked mesh may name a parent that stands
        // later in its own skin or in a later skin.
        ResolveLinkedMeshes();
        // Comes last because the timelines refer to bones, slots and events by name and store
        // their indices.
        if (json_object* anims = ObjectOf(root, "animations")) ReadAnimations(anims);
    }

private:
    void ReadHeader(json_object* s) {
        out_.hash = String(s, "hash", "");
        out_.version = String(s, "spine", "");
        // Only the first character decides: "3.8" sets the flag, "4.1" does not, and a document
        // without a version leaves it false.
        out_.fractionCurves = !out_.version.empty() && out_.version[0] >= '0' && out_.version[0] <= '3';
        out_.x = Number(s, "x", 0);
        out_.y = Number(s, "y", 0);
        out_.width = Number(s, "width", 0);
        out_.height = Number(s, "height", 0);
    }

    void ReadBones(json_object* root) {
        json_object* bones = ArrayOf(root, "bones", kMaxBones);
        // A missing list counts as zero bones, which the check after the loop then refuses.
        size_t n = bones ? json_object_array_length(bones) : 0;
        for (size_t i = 0; i < n; ++i) {
            json_object* b = Element(bones, i, "bones");
            BoneData bd;
            bd.name = String(b, "name", "");
            if (bd.name.empty()) Fault("a bone has no name");
            // Names are the keys by which parents, slots, skins and animations find a bone, so two
            // bones may not share one.
            if (out_.findBone(bd.name) >= 0) Fault("bone " + bd.name + " appears twice");
            // Equals the bone's position in out_.bones, since each pass either appends exactly one
            // bone or faults.
            bd.index = static_cast<int>(i);
            // The first bone can't name a parent, as no bone exists yet, and later ones must. So
            // bone 0 is the single root, and parents stand at lower indices than their children;
            // one pass in list order meets each parent first.
            std::string parent = String(b, "parent", "");
            if (!parent.empty()) {
                // Parents come first, so a bone can never be its own ancestor.
                bd.parent = out_.findBone(parent);
                if (bd.parent < 0) Fault("bone " + bd.name + " names parent " + parent + " before it exists");
            } else if (i > 0) {
                Fault("bone " + bd.name + " has no parent; only the first bone is the root");
            }
            // The scale applies to distances only. Rotation and shear are angles and scaleX and
            // scaleY are ratios, so they are kept as read.
            bd.length = Number(b, "length", 0) * scale_;
            bd.x = Number(b, "x", 0) * scale_;
            bd.y = Number(b, "y", 0) * scale_;
            bd.rotation = Number(b, "rotation", 0);
            bd.scaleX = Number(b, "scaleX", 1);
            bd.scaleY = Number(b, "scaleY", 1);
            bd.shearX = Number(b, "shearX", 0);
            bd.shearY = Number(b, "shearY", 0);
            bd.transformMode = ParseTransformMode(String(b, "transform", "normal"));
            bd.skinRequired = Bool(b, "skin", false);
            out_.bones.push_back(std::move(bd));
        }
        if (out_.bones.empty()) Fault("the skeleton has no bones");
    }

    // Needs the bones already read, since each slot stores its bone's index. The order of this
    // list is also the base order that the draw order offsets in ReadDrawOrder count from.
    void ReadSlots(json_object* root) {
        json_object* slots = ArrayOf(root, "slots", kMaxSlots);
        size_t n = slots ? json_object_array_length(slots) : 0;
        for (size_t i = 0; i < n; ++i) {
            json_object* s = Element(slots, i, "slots");
            SlotData sd;
            sd.name = String(s, "name", "");
            if (sd.name.empty()) Fault("a slot has no name");
            if (out_.findSlot(sd.name) >= 0) Fault("slot " + sd.name + " appears twice");
            sd.index = static_cast<int>(i);
            std::string bone = String(s, "bone", "");
            sd.bone = out_.findBone(bone);
            if (sd.bone < 0) Fault("slot " + sd.name + " names unknown bone \"" + bone + "\"");
            std::string colour = String(s, "color", "");
            // Without a colour in the text the slot keeps the default that SlotData gives it.
            if (!colour.empty()) sd.colour = ParseColour(colour, true);
            std::string dark = String(s, "dark", "");
            if (!dark.empty()) {
                // Kept as a flag of its own because a dark colour of "000000" would otherwise look
                // the same as none.
                sd.hasDarkColour = true;
                sd.darkColour = ParseColour(dark, false);
            }
            // Stored by name and not checked here, as the skins that hold the attachments are read
            // later.
            sd.attachmentName = String(s, "attachment", "");
            sd.blendMode = ParseBlendMode(String(s, "blend", "normal"));
            out_.slots.push_back(std::move(sd));
        }
    }

    // Skins come as a list of {name, attachments} (newer exports) or as an object of name to
    // attachments (older ones).
    void ReadSkins(json_object* root) {
        json_object* skins = Member(root, "skins");
        if (skins == nullptr) return;
        if (json_object_is_type(skins, json_type_array)) {
            size_t n = json_object_array_length(skins);
            if (n > kMaxSkins) Fault("too many skins");
            for (size_t i = 0; i < n; ++i) {
                json_object* s = Element(skins, i, "skins");
                json_object* atts = ObjectOf(s, "attachments");
                // The whole skin object goes along because this form can also list bones and
                // constraints beside its attachments.
                ReadSkin(String(s, "name", ""), atts, ArrayOf(s, "bones", kMaxBones), s);
            }
        } else if (json_object_is_type(skins, json_type_object)) {
            json_object_object_foreach(skins, key, val) {
                if (!json_object_is_type(val, json_type_object)) Fault(std::string("skin ") + key + " is not an object");
                // Checked as the list grows; the array form above can compare its length once
                // before reading anything.
                if (out_.skins.size() >= kMaxSkins) Fault("too many skins");
                // In this form the value is the attachment map itself, with no place for bones or
                // constraints, hence the two nulls.
                ReadSkin(key, val, nullptr, nullptr);
            }
        } else {
            Fault("\"skins\" is neither a list nor an object");
        }
    }

    // Adds one skin from either form. Each of atts, bones and skinJson may be null, which means
    // the skin has none of that part.
    void ReadSkin(const std::string& name, json_object* atts, json_object* bones, json_object* skinJson) {
        if (name.empty() || name.size() > kMaxName) Fault("a skin has no name or too long a name");
        if (out_.findSkin(name) >= 0) Fault("skin " + name + " appears twice");
        Skin skin;
        skin.name = name;
        size_t nb = bones ? json_object_array_length(bones) : 0;
        for (size_t i = 0; i < nb; ++i) {
            json_object* b = json_object_array_get_idx(bones, i);
            // A null entry or one that is not a string becomes -1 too, so it ends in the same
            // Fault as an unknown name.
            int bone = b && json_object_is_type(b, json_type_string) ? out_.findBone(json_object_get_string(b)) : -1;
            if (bone < 0) Fault("skin " + name + " lists an unknown bone");
            skin.bones.push_back(bone);
        }
        if (skinJson != nullptr) ReadSkinConstraints(skinJson, out_, skin);
        if (atts != nullptr) {
            json_object_object_foreach(atts, slotName, slotAtts) {
                int slot = out_.findSlot(slotName);
                if (slot < 0) Fault("skin " + name + " names unknown slot \"" + slotName + "\"");
                if (!json_object_is_type(slotAtts, json_type_object)) Fault("skin " + name + ": bad slot entry");
                json_object_object_foreach(slotAtts, attName, attJson) {
                    // Counts over all skins together, so many small skins can't get past the limit
                    // that one large skin would hit.
                    if (++attachmentCount_ > kMaxAttachments) Fault("too many attachments");
                    if (!json_object_is_type(attJson, json_type_object)) Fault("skin " + name + ": bad attachment");
                    // The entry keeps the key used in the skin, while the attachment may carry a
                    // different name of its own. Linked meshes find their parent by this key.
                    skin.entries.push_back(SkinEntry{slot, attName, ReadAttachment(attName, attJson)});
                }
            }
        }
        // Taken before the push, so the size is the index the new skin is about to get: with two
        // skins already stored, the default one gets 2.
        if (name == "default") out_.defaultSkin = static_cast<int>(out_.skins.size());
        out_.skins.push_back(std::move(skin));
    }

    // Builds one attachment by its kind; a missing type means region. Kinds that draw a texture go
    // on to look up their atlas region, the others return before that.
    std::shared_ptr<Attachment> ReadAttachment(const std::string& key, json_object* a) {
        auto att = std::make_shared<Attachment>();
        att->name = String(a, "name", key);
        // The fallbacks chain: with key "hat", name "hat-red" and no path, the region looked for
        // is "hat-red"; with no name either, it is "hat".
        att->path = String(a, "path", att->name);
        std::string type = String(a, "type", "region");
        if (type == "boundingbox" || type == "clipping") {
            att->kind = type == "boundingbox" ? AttachmentKind::BoundingBox : AttachmentKind::Clipping;
            ReadVertices(*att, a);
            // Only clipping needs an end slot, and it must be one that exists. That works because
            // slots are read before skins.
            if (att->kind == AttachmentKind::Clipping) {
                std::string end = String(a, "end", "");
                att->endSlot = out_.findSlot(end);
                if (att->endSlot < 0) Fault("clipping " + att->name + " ends at unknown slot \"" + end + "\"");
            }
            return att;
        }
        if (type == "point") {
            att->kind = AttachmentKind::Point;
            att->x = Number(a, "x", 0) * scale_;
            att->y = Number(a, "y", 0) * scale_;
            att->rotation = Number(a, "rotation", 0);
            return att;
        }
        if (type == "mesh" || type == "linkedmesh") return ReadMesh(att, a, type == "linkedmesh");
        if (type == "path") return ReadPath(att, a);
        if (type != "region") Fault("attachment " + att->name + ": unknown kind \"" + type + "\"");
        att->kind = AttachmentKind::Region;
        att->x = Number(a, "x", 0) * scale_;
        att->y = Number(a, "y", 0) * scale_;
        att->scaleX = Number(a, "scaleX", 1);
        att->scaleY = Number(a, "scaleY", 1);
        att->rotation = Number(a, "rotation", 0);
        // The default of 32 is in the text's own units, so it is scaled as well: at scale 0.5 a
        // missing width gives 16.
        att->width = Number(a, "width", 32) * scale_;
        att->height = Number(a, "height", 32) * scale_;
        std::string colour = String(a, "color", "");
        if (!colour.empty()) att->colour = ParseColour(colour, true);
        // Without an atlas the skeleton can still be read; the attachment then simply has no
        // region. With one, a region that can't be found is an error.
        if (atlas_ != nullptr) {
            const AtlasRegion* region = atlas_->findRegion(att->path);
            if (region == nullptr) Fault("region \"" + att->path + "\" not found in the atlas");
            // The found region lies inside atlas_->regions, so the difference of the pointers is
            // its index. Storing the index keeps the attachment from holding a pointer into the
            // atlas.
            att->region = static_cast<int>(region - atlas_->regions.data());
            UpdateRegionAttachment(*att, *region);
        }
        return att;
    }

    // A path's points come in threes: a handle in, the point, a handle out.
    std::shared_ptr<Attachment> ReadPath(std::shared_ptr<Attachment> att, json_object* a) {
        att->kind = AttachmentKind::Path;
        ReadVertices(*att, a);
        // vertexCount counts handles as well as points, so six is the smallest path: two points of
        // three entries each.
        if (att->vertexCount < 6 || att->vertexCount % 3 != 0)
            Fault("path " + att->name + ": points must come in threes, at least two of them");
        att->closed = Bool(a, "closed", false);
        att->constantSpeed = Bool(a, "constantSpeed", true);
        att->lengths = Numbers(*att, a, "lengths");
        // One length for each point with its handles: a vertexCount of 12 needs 4 lengths.
        if (att->lengths.size() != size_t(att->vertexCount / 3)) Fault("path " + att->name + ": wrong number of lengths");
        // Lengths are distances along the path, so they must be scaled like the points or the two
        // would no longer agree.
        for (float& l : att->lengths) l *= scale_;
        return att;
    }

    // Reads a list of plain numbers without scaling them, since it also serves uvs and triangle
    // indices; callers scale what is a distance. A missing list gives an empty vector, and the
    // attachment is used only to name the culprit in messages.
    std::vector<float> Numbers(const Attachment& att, json_object* a, const char* key) {
        json_object* list = ArrayOf(a, key, size_t(kMaxVertices) * 16);
        size_t n = list ? json_object_array_length(list) : 0;
        std::vector<float> raw(n);
        for (size_t i = 0; i < n; ++i) {
            json_object* v = json_object_array_get_idx(list, i);
            // A null entry fails both tests, so it faults too. Without the check json-c would
            // quietly turn strings and other types into some number.
            if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
                Fault(att.name + ": an entry of \"" + key + "\" is not a number");
            double d = json_object_get_double(v);
            // Tested while still a double, since a value beyond the range of float can't be
            // converted properly. Callers rely on this to never see NaN or infinity in the list.
            if (!std::isfinite(d) || std::fabs(d) > 3.0e38) Fault(att.name + ": an entry of \"" + key + "\" is out of range");
            raw[i] = static_cast<float>(d);
        }
        return raw;
    }

    // Reads a plain mesh in full. For a linked one it reads only size, colour, parent and region,
    // and leaves the geometry to ResolveLinkedMeshes.
    std::shared_ptr<Attachment> ReadMesh(std::shared_ptr<Attachment> att, json_object* a, bool linked) {
        att->kind = AttachmentKind::Mesh;
        att->width = Number(a, "width", 32) * scale_;
        att->height = Number(a, "height", 32) * scale_;
        std::string colour = String(a, "color", "");
        if (!colour.empty()) att->colour = ParseColour(colour, true);
        if (linked) {
            att->parentMesh = String(a, "parent", "");
            att->parentSkin = String(a, "skin", "default");
            if (att->parentMesh.empty()) Fault(att->name + ": linked mesh names no parent");
            // Older exports call it "deform", newer ones "timelines".
            att->inheritDeform = Bool(a, "timelines", Bool(a, "deform", true));
        } else {
            att->regionUVs = Numbers(*att, a, "uvs");
            if (att->regionUVs.size() % 2 != 0 || att->regionUVs.size() / 2 > size_t(kMaxVertices))
                Fault(att->name + ": bad uvs");
            // A mesh gives no vertexCount; it follows from the uvs, two numbers a point, so 8 uvs
            // mean 4 points.
            float count = float(att->regionUVs.size() / 2);
            ReadVertices(*att, a, &count);
            std::vector<float> tri = Numbers(*att, a, "triangles");
            if (tri.size() % 3 != 0) Fault(att->name + ": triangles are not in threes");
            for (float t : tri) {
                // With 4 points, 3 passes while 4, -1 and 1.5 fault. The narrowing to uint16_t
                // below keeps the value only as long as kMaxVertices is at most 65536.
                if (t < 0 || t >= count || t != std::floor(t)) Fault(att->name + ": a triangle names an unknown point");
                att->triangles.push_back(static_cast<uint16_t>(t));
            }
            att->hullLength = ToInt(Number(a, "hull", 0));
        }
        if (atlas_ != nullptr) {
            const AtlasRegion* region = atlas_->findRegion(att->path);
            if (region == nullptr) Fault("region \"" + att->path + "\" not found in the atlas");
            att->region = static_cast<int>(region - atlas_->regions.data());
            // For a linked mesh regionUVs is still empty here, so the real work is done by the
            // second call in ResolveLinkedMeshes, once the parent's uvs are copied.
            UpdateMeshUVs(*att, *region);
        }
        // Shares the attachment that the skin entry will hold, so filling it in later also changes
        // what the skin sees.
        if (linked) linked_.push_back(att);
        return att;
    }

    // A linked mesh shares its parent's points and triangles; its own region gives the texture.
    void ResolveLinkedMeshes() {
        for (const std::shared_ptr<Attachment>& m : linked_) {
            int skin = out_.findSkin(m->parentSkin);
            const Attachment* parent = nullptr;
            if (skin >= 0)
                for (const SkinEntry& e : out_.skins[skin].entries)
                    if (e.name == m->parentMesh && e.attachment->kind == AttachmentKind::Mesh &&
                        e.attachment->parentMesh.empty())
                        parent = e.attachment.get();
            if (parent == nullptr) Fault(m->name + ": parent mesh \"" + m->parentMesh + "\" not found");
            m->regionUVs = parent->regionUVs;
            m->vertexCount = parent->vertexCount;
            m->vertices = parent->vertices;
            m->vertexBones = parent->vertexBones;
            m->triangles = parent->triangles;
            m->hullLength = parent->hullLength;
            // Marks this mesh as complete, so later ones may use it as their parent. It must come
            // after the Fault above, which still prints the name.
            m->parentMesh.clear();
            // A plain pointer, not an owner. It holds as long as the parent's skin entry does, and
            // a growing or moved skin list doesn't disturb it, because the attachment itself lives
            // on the heap.
            if (m->inheritDeform) m->deformSource = parent;
            // A region is assigned only when there is an atlas, so this test also guards atlas_;
            // it relies on the default region being negative.
            if (m->region >= 0) UpdateMeshUVs(*m, atlas_->regions[m->region]);
        }
    }

    // The values read here are the defaults that ReadEventKeys falls back on when a key leaves
    // them out.
    void ReadEvents(json_object* root) {
        json_object* events = ObjectOf(root, "events");
        if (events == nullptr) return;
        json_object_object_foreach(events, name, e) {
            if (!json_object_is_type(e, json_type_object)) Fault(std::string("event ") + name + " is not an object");
            if (out_.events.size() >= kMaxAnimations) Fault("too many events");
            EventData d;
            d.name = name;
            d.intValue = ToInt(Number(e, "int", 0));
            d.floatValue = Number(e, "float", 0);
            d.stringValue = String(e, "string", "");
            out_.events.push_back(std::move(d));
        }
    }

    // Plain x, y pairs when the list holds exactly two numbers a point; else weighted.
    void ReadVertices(Attachment& att, json_object* a, const float* knownCount = nullptr) {
        float count = knownCount ? *knownCount : Number(a, "vertexCount", 0);
        if (count < 0 || count > kMaxVertices || count != std::floor(count)) Fault(att.name + ": bad vertexCount");
        att.vertexCount = static_cast<int>(count);
        std::vector<float> raw = Numbers(att, a, "vertices");
        size_t n = raw.size();
        // The length is enough to tell the forms apart: a weighted point takes at least five
        // numbers, so a valid weighted list is longer than two a point. In the plain form
        // vertexBones stays empty.
        if (n == size_t(att.vertexCount) * 2) {
            for (float& v : raw) v *= scale_;
            att.vertices = std::move(raw);
            return;
        }
        size_t i = 0;
        for (int point = 0; point < att.vertexCount; ++point) {
            if (i >= n) Fault(att.name + ": weighted vertices end early");
            float bones = raw[i++];
            // Must be a whole number from 1 to the number of bones, checked before it becomes an
            // int and drives the loop below.
            if (bones < 1 || bones > float(out_.bones.size()) || bones != std::floor(bones))
                Fault(att.name + ": bad bone count in weighted vertices");
            att.vertexBones.push_back(static_cast<int>(bones));
            for (int b = 0; b < static_cast<int>(bones); ++b) {
                // i never passes n, so the unsigned difference can't wrap around. The check covers
                // all four numbers read below.
                if (n - i < 4) Fault(att.name + ": weighted vertices end early");
                float bone = raw[i];
                if (bone < 0 || bone >= float(out_.bones.size()) || bone != std::floor(bone))
                    Fault(att.name + ": weighted vertex names an unknown bone");
                att.vertexBones.push_back(static_cast<int>(bone));
                // Only the position is scaled; the weight is a share and stays as it is.
                att.vertices.insert(att.vertices.end(), {raw[i + 1] * scale_, raw[i + 2] * scale_, raw[i + 3]});
                i += 4;
            }
        }
        // Numbers left over mean that the count and the list disagree, so the points read so far
        // can't be relied on.
        if (i != n) Fault(att.name + ": vertices do not match vertexCount");
    }

    // Reads each animation's timelines, then works out its duration. The key total is handed on to
    // the constraint and deform readers too, so all kinds of keys share one limit.
    void ReadAnimations(json_object* anims) {
        json_object_object_foreach(anims, name, anim) {
            if (out_.animations.size() >= kMaxAnimations) Fault("too many animations");
            if (!json_object_is_type(anim, json_type_object)) Fault(std::string("animation ") + name + " is not an object");
            Animation a;
            a.name = name;
            if (json_object* bones = ObjectOf(anim, "bones")) ReadBoneTimelines(a, bones);
            if (json_object* slots = ObjectOf(anim, "slots")) ReadSlotTimelines(a, slots);
            ReadConstraintTimelines(anim, scale_, out_, a, keyCount_);
            ReadDeformTimelines(anim, scale_, out_, a, keyCount_);
            // Both spellings are accepted; "drawOrder" wins if both are there.
            json_object* order = Member(anim, "drawOrder");
            if (order == nullptr) order = Member(anim, "draworder");
            if (order != nullptr) ReadDrawOrder(a, order);
            if (json_object* events = ArrayOf(anim, "events", kMaxKeys)) ReadEventKeys(a, events);
            // The duration is the latest last key among all lists: bone keys up to 0.5 and an
            // event at 1.2 give 1.2. Only the back of each list is looked at, which relies on
            // times not going backwards within it.
            for (const Timeline& t : a.timelines)
                if (!t.frames.empty()) a.duration = std::max(a.duration, t.frames.back().time);
            for (const AttachmentTimeline& t : a.attachments)
                if (!t.times.empty()) a.duration = std::max(a.duration, t.times.back());
            for (const ColourTimeline& t : a.colours)
                if (!t.frames.empty()) a.duration = std::max(a.duration, t.frames.back().time);
            for (const ConstraintTimeline& t : a.constraints)
                if (!t.frames.empty()) a.duration = std::max(a.duration, t.frames.back().time);
            for (const DeformTimeline& t : a.deforms)
                if (!t.frames.empty()) a.duration = std::max(a.duration, t.frames.back().time);
            if (!a.drawOrder.times.empty()) a.duration = std::max(a.duration, a.drawOrder.times.back());
            if (!a.events.empty()) a.duration = std::max(a.duration, a.events.back().time);
            out_.animations.push_back(std::move(a));
        }
    }

    // Adds the animation's name for messages. Callers pass the time of the key before in the same
    // list as last, or 0 for the first key.
    float KeyTime(const std::string& anim, json_object* k, float last) {
        return jsonread::KeyTime(k, last, "animation " + anim);
    }

    // Checks that the value is a list and adds its length to the document's total before any key
    // is read, so an oversized list is refused before memory is spent on it.
    json_object* Keys(const std::string& anim, json_object* keys) {
        if (!json_object_is_type(keys, json_type_array)) Fault("animation " + anim + ": keys are not a list");
        keyCount_ += json_object_array_length(keys);
        if (keyCount_ > kMaxKeys) Fault("too many keys");
        return keys;
    }

    void ReadSlotTimelines(Animation& a, json_object* slots) {
        json_object_object_foreach(slots, slotName, timelines) {
            int slot = out_.findSlot(slotName);
            if (slot < 0) Fault("animation " + a.name + " names unknown slot \"" + slotName + "\"");
            if (!json_object_is_type(timelines, json_type_object)) Fault("animation " + a.name + ": bad slot entry");
            json_object_object_foreach(timelines, kindName, keysJson) {
                // Runs before the kind is known, so keys of kinds that are skipped below must
                // still be a list and still count towards the limit.
                json_object* keys = Keys(a.name, keysJson);
                size_t n = json_object_array_length(keys);
                if (std::strcmp(kindName, "attachment") == 0) {
                    AttachmentTimeline t;
                    t.slot = slot;
                    for (size_t i = 0; i < n; ++i) {
                        json_object* k = Element(keys, i, "keys");
                        t.times.push_back(KeyTime(a.name, k, t.times.empty() ? 0 : t.times.back()));
                        json_object* nm = Member(k, "name");
                        // A name of null or none at all is stored as an empty string instead of
                        // being skipped, so names and times stay the same length and match index
                        // by index.
                        t.names.push_back(nm == nullptr || json_object_is_type(nm, json_type_null) ? std::string()
                                                                                                 : String(k, "name", ""));
                    }
                    a.attachments.push_back(std::move(t));
                } else if (const ColourKeys* form = FindColourKeys(kindName)) {
                    ColourTimeline t;
                    t.slot = slot;
                    t.channelCount = form->channelCount;
                    std::copy(form->channels, form->channels + kColourChannels, t.channels);
                    for (size_t i = 0; i < n; ++i) {
                        json_object* k = Element(keys, i, "keys");
                        ColourKey c;
                        c.time = KeyTime(a.name, k, t.frames.empty() ? 0 : t.frames.back().time);
                        ReadColourValues(k, *form, c.values);
                        // Asks for one curve per channel, so an "rgba" key has room for four and
                        // an "alpha" key for one.
                        c.curve = jsonread::ReadCurve(k, t.channelCount, c.bezier,
                                                      "animation " + a.name + ", slot " + slotName);
                        t.frames.push_back(c);
                    }
                    a.colours.push_back(std::move(t));
                }
                // Other slot keys (image sequences) are not shown by this runner.
            }
        }
    }

    // Turns each key's offsets into a full order, where order[place] is a slot index. Take four
    // slots and slot 0 moved by 2: order[2] is 0, slots 1, 2 and 3 are unchanged, and filling from
    // the back gives 1, 2, 0, 3.
    void ReadDrawOrder(Animation& a, json_object* keysJson) {
        json_object* keys = Keys(a.name, keysJson);
        size_t n = json_object_array_length(keys), slotCount = out_.slots.size();
        for (size_t i = 0; i < n; ++i) {
            json_object* k = Element(keys, i, "drawOrder");
            a.drawOrder.times.push_back(KeyTime(a.name, k, a.drawOrder.times.empty() ? 0 : a.drawOrder.times.back()));
            // Stays empty for a key without offsets. It is pushed all the same, so orders and
            // times keep matching index by index.
            std::vector<int> order;
            if (json_object* offsets = ArrayOf(k, "offsets", kMaxSlots)) {
                // Moved slots go to their new places; the rest keep their order in the gaps.
                order.assign(slotCount, -1);
                std::vector<int> unchanged;
                // original is the next slot not yet dealt with, in the order of the slot list.
                // Each slot below it is either placed or noted in unchanged.
                size_t original = 0, m = json_object_array_length(offsets);
                for (size_t j = 0; j < m; ++j) {
                    json_object* o = Element(offsets, j, "offsets");
                    int slot = out_.findSlot(String(o, "slot", ""));
                    // Offsets must name slots in rising order, each at most once: after slot 3 is
                    // placed original is 4, so a second 3 or a 2 faults. This also makes sure that
                    // the loop below comes to an end.
                    if (slot < 0 || size_t(slot) < original) Fault("animation " + a.name + ": bad draw order slot");
                    while (original != size_t(slot)) unchanged.push_back(static_cast<int>(original++));
                    float to = float(original) + Number(o, "offset", 0);
                    // The range test has to come before the conversion to an index, and the second
                    // part refuses two slots moved to the same place.
                    if (!(to >= 0 && to < float(slotCount)) || order[size_t(to)] != -1)  // NaN too
                        Fault("animation " + a.name + ": bad draw order offset");
                    order[size_t(to)] = static_cast<int>(original++);
                }
                while (original < slotCount) unchanged.push_back(static_cast<int>(original++));
                size_t u = unchanged.size();
                // Going from the last place down while taking unchanged from its end keeps those
                // slots in their old order. As each moved slot holds a place of its own, there are
                // as many gaps as unchanged slots.
                for (size_t j = slotCount; j-- > 0;)
                    if (order[j] == -1) {
                        if (u == 0) Fault("animation " + a.name + ": bad draw order");
                        order[j] = unchanged[--u];
                    }
            }
            a.drawOrder.orders.push_back(std::move(order));
        }
    }

    // Counts the keys itself instead of calling Keys, since the caller got this list from ArrayOf.
    void ReadEventKeys(Animation& a, json_object* keys) {
        keyCount_ += json_object_array_length(keys);
        if (keyCount_ > kMaxKeys) Fault("too many keys");
        // Set even for an empty list, so an animation with an event list but no keys can be told
        // from one without a list.
        a.hasEventTimeline = true;
        size_t n = json_object_array_length(keys);
        for (size_t i = 0; i < n; ++i) {
            json_object* k = Element(keys, i, "events");
            EventKey e;
            e.time = KeyTime(a.name, k, a.events.empty() ? 0 : a.events.back().time);
            std::string name = String(k, "name", "");
            e.data = out_.findEvent(name);
            if (e.data < 0) Fault("animation " + a.name + " keys unknown event \"" + name + "\"");
            const EventData& d = out_.events[e.data];
            // A value in the key overrides the event's default; one left out takes it over.
            e.intValue = ToInt(Number(k, "int", float(d.intValue)));
            e.floatValue = Number(k, "float", d.floatValue);
            // Noted separately because stringValue is filled from the default as well and can't
            // show whether the key had a string of its own.
            e.hasString = Member(k, "string") != nullptr;
            e.stringValue = String(k, "string", d.stringValue);
            a.events.push_back(std::move(e));
        }
    }

    void ReadBoneTimelines(Animation& a, json_object* bones) {
        // Newer exports key one axis alone as "translatex" and the like.
        static const struct {
            const char* name;
            TimelineKind kind;
            // A bit for each axis: 1 is x, 2 is y and 3 is both. "rotate" has a single value and
            // uses 1.
            int axes;
        } kKinds[] = {
            {"rotate", TimelineKind::Rotate, 1},       {"translate", TimelineKind::Translate, 3},
            {"translatex", TimelineKind::Translate, 1}, {"translatey", TimelineKind::Translate, 2},
            {"scale", TimelineKind::Scale, 3},          {"scalex", TimelineKind::Scale, 1},
            {"scaley", TimelineKind::Scale, 2},         {"shear", TimelineKind::Shear, 3},
            {"shearx", TimelineKind::Shear, 1},         {"sheary", TimelineKind::Shear, 2},
        };
        json_object_object_foreach(bones, boneName, timelines) {
            int bone = out_.findBone(boneName);
            if (bone < 0) Fault("animation " + a.name + " names unknown bone \"" + boneName + "\"");
            if (!json_object_is_type(timelines, json_type_object)) Fault("animation " + a.name + ": bad bone entry");
            json_object_object_foreach(timelines, kindName, keys) {
                const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                                [&](const auto& k) { return std::strcmp(kindName, k.name) == 0; });
                // Unlike slot timelines, a bone timeline of an unknown kind is an error and is not
                // skipped.
                if (kind == std::end(kKinds))
                    Fault("animation " + a.name + ": unknown bone timeline \"" + kindName + "\"");
                if (!json_object_is_type(keys, json_type_array)) Fault("animation " + a.name + ": keys are not a list");
                a.timelines.push_back(ReadTimeline(a.name, kind->kind, kind->axes, bone, keys));
            }
        }
    }

    // Reads the keys of one bone timeline. The caller has already checked that keys is a list.
    Timeline ReadTimeline(const std::string& anim, TimelineKind kind, int axes, int bone, json_object* keys) {
        Timeline t;
        t.kind = kind;
        t.axes = axes;
        t.bone = bone;
        size_t n = json_object_array_length(keys);
        keyCount_ += n;
        if (keyCount_ > kMaxKeys) Fault("too many keys");
        // The value that changes nothing: 1 for a scale, 0 for the other kinds.
        float fallback = kind == TimelineKind::Scale ? 1.0f : 0.0f;
        // Only translations are distances, so only they take the scale.
        float unit = kind == TimelineKind::Translate ? scale_ : 1.0f;
        for (size_t i = 0; i < n; ++i) {
            json_object* k = Element(keys, i, "keys");
            Keyframe f;
            f.time = Number(k, "time", 0);
            // Two keys at the same time are allowed. A missing time reads as 0, so it passes only
            // while the keys before it are at 0 as well.
            if (f.time < 0 || (!t.frames.empty() && f.time < t.frames.back().time))
                Fault("animation " + anim + ": key times go backwards or below zero");
            if (kind == TimelineKind::Rotate) {
                // Older exports name the angle "angle", newer ones "value".
                f.values[0] = Number(k, "value", Number(k, "angle", 0));
            } else if (axes != 3) {
                // One axis: its value in its own channel (the curve, given once, serves both).
                f.values[0] = f.values[1] = Number(k, "value", fallback) * unit;
            } else {
                f.values[0] = Number(k, "x", fallback) * unit;
                f.values[1] = Number(k, "y", fallback) * unit;
            }
            // One curve for a single value, two when x and y are keyed together, so that each can
            // ease in its own way.
            f.curve = jsonread::ReadCurve(k, kind == TimelineKind::Rotate || axes != 3 ? 1 : 2, f.bezier, "animation " + anim);
            t.frames.push_back(f);
        }
        return t;
    }

    // Borrowed, and may be null, in which case no regions are looked up.
    const Atlas* atlas_;
    // Finite and above zero; ReadSkeletonJson refuses anything else before it makes a reader.
    float scale_;
    SkeletonData& out_;
    size_t attachmentCount_ = 0;
    // Linked meshes in reading order, waiting for ResolveLinkedMeshes.
    std::vector<std::shared_ptr<Attachment>> linked_;
    // Keys of all timelines in all animations so far, held against kMaxKeys.
    size_t keyCount_ = 0;
};

}  // namespace

// Returns true with out filled and error empty, or false with out empty and a message in error.
// The atlas may be null, and text needs no terminating zero because its length is given.
bool ReadSkeletonJson(const char* text, size_t length, const Atlas* atlas, float scale, SkeletonData& out,
                      std::string& error) {
    // Cleared before any check, so an early return doesn't leave an older skeleton behind, and the
    // reader can append to empty lists.
    out = SkeletonData{};
    error.clear();
    // The INT32_MAX bound is there because json-c takes the length as an int in the call below.
    if (text == nullptr || length > kMaxJsonText || length > size_t(INT32_MAX)) {
        error = "skeleton JSON: text missing or too long";
        return false;
    }
    if (!std::isfinite(scale) || scale <= 0) {
        error = "skeleton JSON: bad scale";
        return false;
    }
    json_tokener* tok = json_tokener_new();
    if (tok == nullptr) {
        error = "skeleton JSON: out of memory";
        return false;
    }
    JsonDoc doc;
    doc.root = json_tokener_parse_ex(tok, text, static_cast<int>(length));
    // The error and the end position live in the tokener, so both must be read before it is freed.
    json_tokener_error jerr = json_tokener_get_error(tok);
    size_t used = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    // Text that stops in the middle of a value gives json_tokener_continue, not an error, so it
    // gets a message of its own. A bare null parses without error but has no tree, and is refused
    // here too.
    if (doc.root == nullptr || jerr != json_tokener_success) {
        error = std::string("skeleton JSON: ") + (jerr == json_tokener_continue ? "text ends early" : json_tokener_error_desc(jerr));
        return false;
    }
    // The parser stops after the first complete value, so the rest is checked here: blanks and
    // line ends may follow, while a second value or stray characters are refused.
    for (size_t i = used; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t') {
            error = "skeleton JSON: bytes follow the text";
            return false;
        }
    try {
        JsonReader(atlas, scale, out).Read(doc.root);
    } catch (const JsonFault& f) {
        // The reader writes straight into out, so a Fault halfway leaves part of a skeleton there;
        // emptying it keeps the promise that a failed read yields nothing.
        out = SkeletonData{};
        error = "skeleton JSON: " + f.message;
        return false;
    }
    return true;
}

}  // namespace skel
