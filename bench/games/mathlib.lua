-- A script file of twenty small helpers, as games keep their utilities: one module holds every
-- function, each with a few locals. The main loop calls five of them; the recursive gcd runs
-- millions of times. Returns the sum of what the helpers gave for 1..n.
local function clamp(v, lo, hi)
  if v < lo then return lo end
  if v > hi then return hi end
  return v
end
local function lerp(a, b, t) return a + (b - a) * t end
local function sign(v)
  if v > 0 then return 1 end
  if v < 0 then return -1 end
  return 0
end
local function approach(v, target, step)
  if v < target then
    v = v + step
    if v > target then return target end
  else
    v = v - step
    if v < target then return target end
  end
  return v
end
local function wrap(v, lo, hi)
  local span = hi - lo
  local r = (v - lo) % span
  if r < 0 then r = r + span end
  return lo + r
end
local function min3(m, b, c)
  if b < m then m = b end
  if c < m then m = c end
  return m
end
local function max3(m, b, c)
  if b > m then m = b end
  if c > m then m = c end
  return m
end
local function sqr(v) return v * v end
local function dist2(x1, y1, x2, y2)
  local dx, dy = x2 - x1, y2 - y1
  return dx * dx + dy * dy
end
local function manhattan(x1, y1, x2, y2)
  local dx, dy = math.abs(x2 - x1), math.abs(y2 - y1)
  return dx + dy
end
local function snap(v, grid) return v - v % grid end
local function inrange(v, lo, hi)
  if v < lo then return 0 end
  if v > hi then return 0 end
  return 1
end
local function avg3(a, b, c)
  local sum = a + b + c
  return sum / 3
end
local function gcd(a, b)
  if b == 0 then return a end
  return gcd(b, a % b)
end
local function digitsum(n)
  if n < 10 then return n end
  local d = n % 10
  return d + digitsum((n - d) / 10)
end
local function tri(n)
  local t = n * (n + 1) / 2
  return t
end
local function mix(a, b)
  local r = a * 31 + b
  return r % 1000
end
local function cycle(i, n) return i % n end
local function pingpong(v, len)
  local t = v % (len * 2)
  if t > len then t = len * 2 - t end
  return t
end
local function hash2(a, b)
  local h = a * 31 + b * 17
  return h % 10007
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000000, function(n)
  local total = 0
  for i = 1, n do
    local g = gcd(i * 7 + 3, i % 1000 + 1)
    local c = clamp(g * 3 - 5, 0, 50)
    local s = approach(c, 25, 4)
    local w = wrap(i, 3, 20)
    total = total + g + s + w + sign(c - 20)
  end
  return total
end)
