-- Recursive fib(n).
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(32, function(n) return fib(n) end)
