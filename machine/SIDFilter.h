// SIDFilter: one stage of the SID's simple filter model, a two-pole state-variable
// section run once per output sample. The low-pass, band-pass and high-pass stages
// share the arithmetic and differ in the tap they return; each keeps its own state
// and all three filter the same input when several types are selected.
#pragma once

class SIDFilter {
public:
    virtual double filter(double x) = 0;
    virtual ~SIDFilter() = default;

    double q = 0.0;            // resonance / divisor
    double coefficient = 0.99;
    double feedback = 0.0;     // q + q / (1 - coefficient)
    double b0 = 0.0;
    double b1 = 0.0;

protected:
    void step(double x)
    {
        b0 += coefficient * ((x - b0) + feedback * (b0 - b1));
        b1 += coefficient * (b0 - b1);
    }
};

class SIDFilterLP final : public SIDFilter {
public:
    double filter(double x) override
    {
        step(x);
        return b1;
    }
};

class SIDFilterBP final : public SIDFilter {
public:
    double filter(double x) override
    {
        step(x);
        return b0 - b1;
    }
};

class SIDFilterHP final : public SIDFilter {
public:
    double filter(double x) override
    {
        step(x);
        return x - b0;
    }
};
