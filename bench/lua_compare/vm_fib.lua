-- fib(32) by double recursion.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
dofile((arg[0]:match("^(.*/)") or "") .. "vm_harness.lua")(function() return fib(32) end)
