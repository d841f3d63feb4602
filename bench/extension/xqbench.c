/* The native extension of the external_call benchmark: one plain function of two doubles. */
double bench_add(double a, double b) { return a + b; }
