-- Leaf functions of three and four arguments called in a loop: two calls a round.
local function mix(a, b, c, d) return (a * c + b * d) % 1000003 end
local function step(a, b, c) return a + b - c end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(5000000, function(n)
  local acc, total = 1, 0
  for i = 0, n - 1 do
    acc = mix(i, acc, 3, 5)
    total = step(total, acc, i)
  end
  return total
end)
