-- A small vector library of methods on 2-D vector objects, used by a particle update: each step
-- adds gravity to every particle's velocity and its velocity to its position, bouncing off the
-- floor; returns the positions summed, scaled to a whole number.
local Vec2 = {}
Vec2.__index = Vec2
local function new(x, y) return setmetatable({ x = x, y = y }, Vec2) end
function Vec2:add(o) return new(self.x + o.x, self.y + o.y) end
function Vec2:scale(k) return new(self.x * k, self.y * k) end
function Vec2:dot(o) return self.x * o.x + self.y * o.y end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1500, function(steps)
  local ps = {}
  for i = 0, 99 do
    ps[i] = { pos = new(i, 0), vel = new((i % 7) - 3, i % 5) }
  end
  local gravity = new(0, 0.5)
  local dt = 0.25
  for _ = 1, steps do
    for i = 0, 99 do
      local p = ps[i]
      p.vel = p.vel:add(gravity:scale(dt))
      p.pos = p.pos:add(p.vel:scale(dt))
      if p.pos.y > 100 then p.vel = new(p.vel.x, -p.vel.y * 0.5) end
    end
  end
  local total = 0
  for i = 0, 99 do total = total + ps[i].pos:dot(new(1, 1)) end
  return math.floor(total * 1000)
end)
