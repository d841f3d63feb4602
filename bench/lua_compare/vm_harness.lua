-- Shared by the vm_*.lua programs: runs the program once to warm up, then five times, and
-- prints "time <median CPU seconds of one run>" and "result <what the program returned>".
-- Each program is the Lua side of one bench_vm_pairs benchmark, with the same sizes.
return function(run)
  local result = run()
  local times = {}
  for i = 1, 5 do
    local t0 = os.clock()
    local r = run()
    times[i] = os.clock() - t0
    assert(r == result, "the program's result changed between runs")
  end
  table.sort(times)
  print(string.format("time %.9f", times[3]))
  print(string.format("result %.17g", result))
end
