// The order bones and constraints are worked out in. A constraint comes after everything it reads
// (its target, and for a path the bones its path follows) and after the bones it moves; the
// children of the bones it moves are put after it again so they follow the moved bones.
#include <algorithm>

#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace skel {

namespace {

class CacheBuilder {
public:
    explicit CacheBuilder(Skeleton& sk) : sk_(sk), sorted_(sk.bones.size(), false), children_(sk.bones.size()) {
        for (size_t i = 0; i < sk.bones.size(); ++i)
            if (sk.bones[i].parent >= 0) children_[sk.bones[i].parent].push_back(static_cast<int>(i));
    }

    void Build() {
        sk_.updateCache.clear();
        // Bones not active are never worked out: they count as done.
        for (size_t i = 0; i < sk_.bones.size(); ++i) sorted_[i] = !sk_.bones[i].active;
        struct Item {
            int order;
            UpdateStep step;
        };
        std::vector<Item> items;
        for (size_t i = 0; i < sk_.ikConstraints.size(); ++i)
            items.push_back({sk_.ikConstraints[i].data->order, {UpdateStep::IkStep, int(i)}});
        for (size_t i = 0; i < sk_.transformConstraints.size(); ++i)
            items.push_back({sk_.transformConstraints[i].data->order, {UpdateStep::TransformStep, int(i)}});
        for (size_t i = 0; i < sk_.pathConstraints.size(); ++i)
            items.push_back({sk_.pathConstraints[i].data->order, {UpdateStep::PathStep, int(i)}});
        std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.order < b.order; });
        for (const Item& it : items) Constraint(it.step);
        for (size_t i = 0; i < sk_.bones.size(); ++i) SortBone(static_cast<int>(i));
    }

private:
    const std::vector<int>& Bones(UpdateStep step, int& target, bool& active, bool& local) const {
        local = false;
        switch (step.kind) {
            case UpdateStep::IkStep: {
                const IkConstraint& c = sk_.ikConstraints[step.index];
                target = c.data->target, active = c.active;
                return c.data->bones;
            }
            case UpdateStep::TransformStep: {
                const TransformConstraint& c = sk_.transformConstraints[step.index];
                target = c.data->target, active = c.active, local = c.data->local;
                return c.data->bones;
            }
            default: {
                const PathConstraint& c = sk_.pathConstraints[step.index];
                target = -1, active = c.active;
                return c.data->bones;
            }
        }
    }

    void Constraint(UpdateStep step) {
        int target = -1;
        bool active = false, local = false;
        const std::vector<int>& bones = Bones(step, target, active, local);
        if (!active || bones.empty()) return;
        for (int b : bones)
            if (!sk_.bones[b].active) return;
        if (target >= 0) {
            if (!sk_.bones[target].active) return;
            SortBone(target);
        }
        if (step.kind == UpdateStep::PathStep) SortPathTarget(sk_.pathConstraints[step.index]);
        if (step.kind == UpdateStep::IkStep) {
            // The parent of a two-bone chain is worked out first; the child is moved by the
            // constraint itself and is not worked out again after it.
            SortBone(bones[0]);
            if (bones.size() > 1) SortBone(bones.back());
        } else {
            for (int b : bones) {
                if (local && sk_.bones[b].parent >= 0) SortBone(sk_.bones[b].parent);
                SortBone(b);
            }
        }
        sk_.updateCache.push_back(step);
        for (int b : bones) Reset(children_[b]);
        for (int b : bones) sorted_[b] = true;
    }

    // A path's points follow the slot's bone, or the bones a weighted path names: those of every
    // path the slot can show, as an animation may switch between them.
    void SortPathTarget(const PathConstraint& c) {
        const int slot = c.data->target;
        SortBone(sk_.slots[slot].bone);
        auto sortSkin = [&](const Skin& skin) {
            for (const SkinEntry& e : skin.entries)
                if (e.slot == slot && e.attachment->kind == AttachmentKind::Path) SortWeighted(*e.attachment);
        };
        for (const Skin& skin : sk_.data->skins) sortSkin(skin);
        if (sk_.skinOverride != nullptr) sortSkin(*sk_.skinOverride);
    }

    void SortWeighted(const Attachment& att) {
        for (size_t i = 0; i < att.vertexBones.size();) {
            const int n = att.vertexBones[i++];
            for (int k = 0; k < n && i < att.vertexBones.size(); ++k) SortBone(att.vertexBones[i++]);
        }
    }

    void SortBone(int b) {
        if (sorted_[b]) return;
        if (sk_.bones[b].parent >= 0) SortBone(sk_.bones[b].parent);
        sk_.updateCache.push_back({UpdateStep::BoneStep, b});
        sorted_[b] = true;
    }

    void Reset(const std::vector<int>& bones) {
        for (int b : bones) {
            if (!sk_.bones[b].active) continue;
            if (sorted_[b]) Reset(children_[b]);
            sorted_[b] = false;
        }
    }

    Skeleton& sk_;
    std::vector<bool> sorted_;
    std::vector<std::vector<int>> children_;
};

}  // namespace

void UpdateCache(Skeleton& sk) { CacheBuilder(sk).Build(); }

}  // namespace skel
