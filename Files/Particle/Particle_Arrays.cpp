/*
 * Shifts, compacts and copies particles held as parallel arrays, one per field, whose live part
 * starts at slot first. Callers count from first; ForEachField applies the same move to the field
 * arrays so that they stay in step.
 */
#include <cstring>

#include "Files/Particle/Particle_Structs.h"

void CParticleArrays::Move(size_t to, size_t from, size_t n) {
    if (n == 0 || to == from) return;
    // Both positions are relative to first. With first 10, Move(0, 3, 5) copies slots 13 to 17
    // onto 10 to 14; the overlap is why memmove is used.
    const size_t at = first;
    ForEachField([=](auto& v) { std::memmove(v.data() + at + to, v.data() + at + from, n * sizeof(v[0])); });
}

void CParticleArrays::Recentre(size_t count) {
    if (first == 0) return;
    // The old start is kept before first is reset, as the copy below still needs it.
    const size_t from = first;
    first = 0;
    if (count == 0) return;
    ForEachField([=](auto& v) { std::memmove(v.data(), v.data() + from, count * sizeof(v[0])); });
}

CParticle CParticleArrays::Get(size_t i) const {
    i += first;
    CParticle p;
    p.type = type[i], p.age = age[i], p.life = life[i];
    p.x = x[i], p.y = y[i], p.xPrevious = xPrevious[i], p.yPrevious = yPrevious[i];
    p.speed = speed[i], p.direction = direction[i], p.angle = angle[i];
    p.colour = colour[i], p.alpha = alpha[i], p.xSize = xSize[i], p.ySize = ySize[i];
    p.startImage = startImage[i], p.image = image[i], p.seed = seed[i];
    return p;
}

void CParticleArrays::Set(size_t i, const CParticle& p) {
    i += first;
    type[i] = p.type, age[i] = p.age, life[i] = p.life;
    x[i] = p.x, y[i] = p.y, xPrevious[i] = p.xPrevious, yPrevious[i] = p.yPrevious;
    speed[i] = p.speed, direction[i] = p.direction, angle[i] = p.angle;
    colour[i] = p.colour, alpha[i] = p.alpha, xSize[i] = p.xSize, ySize[i] = p.ySize;
    startImage[i] = p.startImage, image[i] = p.image, seed[i] = p.seed;
}
