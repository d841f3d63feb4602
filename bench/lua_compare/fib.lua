-- The recursive fib of bench_vm's BM_RecursiveFib, on reals as game code computes it.
-- Prints "fib <n> <ms per call>" (the best of five runs of CPU time).
local n = tonumber(arg and arg[1]) or 30
local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end
local best = math.huge
for _ = 1, 5 do
  local t0 = os.clock()
  fib(n + 0.0)
  local t = os.clock() - t0
  if t < best then best = t end
end
print(string.format("fib %d %.1f", n, best * 1e3))
