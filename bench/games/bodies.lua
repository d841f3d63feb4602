-- Structs with methods: bodies made by a constructor, with methods shared through the class
-- table and called through each body. Each step every body is pulled toward its neighbour and
-- moved, bouncing off the walls of a 1000 x 1000 box; the energy of one body is summed each step.
-- Returns the sum, floored.
local Body = {}
Body.__index = Body
function Body.new(px, py, vx, vy, mass)
  return setmetatable({ px = px, py = py, vx = vx, vy = vy, mass = mass }, Body)
end
function Body:advance(dt)
  self.px = self.px + self.vx * dt
  self.py = self.py + self.vy * dt
  if self.px < 0 then self.px = -self.px; self.vx = -self.vx
  elseif self.px > 1000 then self.px = 2000 - self.px; self.vx = -self.vx end
  if self.py < 0 then self.py = -self.py; self.vy = -self.vy
  elseif self.py > 1000 then self.py = 2000 - self.py; self.vy = -self.vy end
end
function Body:pull(o, k)
  self.vx = self.vx + (o.px - self.px) * k
  self.vy = self.vy + (o.py - self.py) * k
end
function Body:energy() return 0.5 * self.mass * (self.vx * self.vx + self.vy * self.vy) end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(12000, function(n)
  local bodies = {}
  for i = 0, 49 do
    bodies[i] = Body.new((i * 19) % 1000, (i * 37) % 1000, i % 7 - 3, i % 5 - 2, 1 + i % 4)
  end
  local total = 0
  for s = 0, n - 1 do
    for i = 0, 49 do
      local b = bodies[i]
      b:pull(bodies[(i + 1) % 50], 0.001)
      b:advance(0.5)
    end
    total = total + bodies[s % 50]:energy()
  end
  return math.floor(total)
end)
