grid<float> g = {
{1.0, 0.=0}
};
