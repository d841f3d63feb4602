-- A swarm of 128 boid tables, each with a dozen fields (position, velocity, acceleration, mass,
-- energy, age, state, hits), stepped the way a game steps its actors: each step reads the
-- caller's target and wind, eases towards the target, bounces off the room's edges and spends
-- energy, changing state when it runs out. Returns the final positions (floored hundredths) plus
-- the hits, states and ages.
local abs, floor = math.abs, math.floor
local function boid(i)
  return { x = i * 37 % 640, y = i * 53 % 480, vx = i % 7 - 3, vy = i % 5 - 2, ax = 0, ay = 0,
           mass = 1 + i % 4, energy = 100, age = 0, state = 0, hits = 0 }
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(30000, function(n)
  local game = { gx = 320, gy = 240, wind = 0 }
  local boids = {}
  for k = 0, 127 do boids[k] = boid(k) end
  for s = 0, n - 1 do
    game.wind = s % 21 - 10
    game.gx = 270 + s % 100
    for k = 0, 127 do
      local b = boids[k]
      b.ax = (game.gx - b.x) / 64 + game.wind / 16
      b.ay = (game.gy - b.y) / 64 + 0.5
      b.vx = (b.vx + b.ax / b.mass) * 0.96875
      b.vy = (b.vy + b.ay / b.mass) * 0.96875
      b.x = b.x + b.vx
      b.y = b.y + b.vy
      if b.x < 0 then b.x = -b.x; b.vx = -b.vx; b.hits = b.hits + 1 end
      if b.x > 640 then b.x = 1280 - b.x; b.vx = -b.vx; b.hits = b.hits + 1 end
      if b.y < 0 then b.y = -b.y; b.vy = -b.vy; b.hits = b.hits + 1 end
      if b.y > 480 then b.y = 960 - b.y; b.vy = -b.vy; b.hits = b.hits + 1 end
      b.energy = b.energy - (abs(b.vx) + abs(b.vy)) / 8
      if b.energy < 0 then
        b.state = (b.state + 1) % 3
        b.energy = b.energy + 100
        if b.state == 2 then b.vy = b.vy - 6 end
      end
      b.age = b.age + 1
    end
  end
  local score = 0
  for k = 0, 127 do
    local b = boids[k]
    score = score + floor(b.x * 100) + floor(b.y * 100) + b.hits * 7 + b.state + b.age
  end
  return score
end)
