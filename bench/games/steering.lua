-- Steering through the maths library: 64 agents chase a target that moves on a curve; every
-- step each turns towards it by at most 6 degrees (atan, wrap, clamp), eases its speed (lerp,
-- min, sqrt) and moves along its heading (cos, sin of degrees). Returns a score from the rounded
-- distances plus the final positions, floored.
local pi, sin, cos, atan, sqrt, floor, min = math.pi, math.sin, math.cos, math.atan, math.sqrt, math.floor, math.min
local function dsin(x) return sin(x * pi / 180) end
local function dcos(x) return cos(x * pi / 180) end
local function darctan2(y, x) return atan(y, x) * 180 / pi end
local function clamp(v, lo, hi)
  local m = lo > v and lo or v
  return hi < m and hi or m
end
local function lerp(a, b, t) return t * (b - a) + a end
-- Halves go to the even neighbour.
local function round(x)
  local r = floor(x + 0.5)
  if r - x == 0.5 and r % 2 == 1 then r = r - 1 end
  return r
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(20000, function(n)
  local count = 64
  local xs, ys, dirs, speeds = {}, {}, {}, {}
  for i = 0, count - 1 do
    xs[i] = i * 37 % 640
    ys[i] = i * 53 % 480
    dirs[i] = i * 45 % 360
    speeds[i] = 1 + i % 4
  end
  local score = 0
  for s = 0, n - 1 do
    local tx = 320 + 200 * dcos(s * 3)
    local ty = 240 - 150 * dsin(s * 2)
    for i = 0, count - 1 do
      local dx = tx - xs[i]
      local dy = ys[i] - ty
      local diff = darctan2(dy, dx) - dirs[i]
      while diff > 180 do diff = diff - 360 end
      while diff < -180 do diff = diff + 360 end
      local d = dirs[i] + clamp(diff, -6, 6)
      dirs[i] = d
      local dist = sqrt(dx * dx + dy * dy)
      local sp = lerp(speeds[i], min(8, dist / 20), 0.1)
      speeds[i] = sp
      xs[i] = xs[i] + sp * dcos(d)
      ys[i] = ys[i] - sp * dsin(d)
      score = score + round(dist) % 7
    end
  end
  for i = 0, count - 1 do
    score = score + floor(xs[i] * 100) + floor(ys[i] * 100)
  end
  return score
end)
