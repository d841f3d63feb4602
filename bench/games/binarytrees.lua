-- Binary trees: many short-lived trees and one long-lived one, each node a small table.
local function bottom_up(depth)
  if depth == 0 then return { left = nil, right = nil } end
  depth = depth - 1
  return { left = bottom_up(depth), right = bottom_up(depth) }
end
local function check(tree)
  if tree.left == nil then return 1 end
  return 1 + check(tree.left) + check(tree.right)
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(12, function(n)
  local total = check(bottom_up(n + 1))
  local long_lived = bottom_up(n)
  for depth = 4, n, 2 do
    local iterations = 1
    for _ = 1, n - depth + 4 do iterations = iterations * 2 end
    local sum = 0
    for _ = 1, iterations do sum = sum + check(bottom_up(depth)) end
    total = total + sum
  end
  return total + check(long_lived)
end)
